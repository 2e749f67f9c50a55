/*
 * Starts reply-linker by handing its command line to runReplyLinker through runOnHost.
 */
#include "program_main.h"
#include "reply_linker.h"

int main(int argc, char** argv) {
  return msgarea::runOnHost(argc, argv, replylinker::runReplyLinker);
}
