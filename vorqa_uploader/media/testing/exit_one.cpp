// A decoder stand-in that fails whatever it is asked: an FFmpeg that answers "-version" with 1.
int main()
{
    return 1;
}
