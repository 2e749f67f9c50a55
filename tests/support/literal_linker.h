// The literal walk: a deliberately plain quote-linker to compare with. The
// scan reads 512 bytes a message into a doubly linked list kept in order by
// insertSummary, every reply walks back through the list testing each
// candidate by reading its file again, and the write-back rewrites the
// headers from the head. Slow on purpose; test and bench code only.
#pragma once

#include "msgarea.h"
#include "program_start.h"
#include "summary.h"

namespace testsupport {

struct ListedSummary {
  linker::MessageSummary summary{};
  ListedSummary* next = nullptr;
  ListedSummary* prev = nullptr;
};

struct SummaryList {
  ListedSummary* head = nullptr;
};

// Links `item` into the list at its place, walking from the head; among
// equal numbers the one inserted last stands first.
void insertSummary(SummaryList& list, ListedSummary* item);

int runLiteralLinker(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace testsupport
