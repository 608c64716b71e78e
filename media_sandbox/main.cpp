/*
 * Hands the command line to brokerEntry and returns its result.
 */
#include "media_sandbox/broker_entry.h"

int main(int argc, char** argv)
{
    return vorqa::sandbox::brokerEntry(argc, argv);
}
