/*
 * Passes the command line to runHost and returns its result.
 */
#include "host/host_main.h"

int main(int argc, char** argv)
{
    return vorqa::host::runHost(argc, argv);
}
