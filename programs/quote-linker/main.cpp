/*
 * Starts quote-linker by handing its command line to runQuoteLinker through runOnHost.
 */
#include "linker.h"
#include "program_main.h"

int main(int argc, char** argv) { return msgarea::runOnHost(argc, argv, linker::runQuoteLinker); }
