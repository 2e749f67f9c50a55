#include "run_lines.h"

#include <algorithm>

namespace msgarea {

void reportError(Host& host, std::string_view text) {
  // Built on the stack: the line may be about memory that has run out.
  constexpr std::string_view kLead = "\n ERROR * ";
  char line[128];
  const std::size_t length = std::min(text.size(), sizeof line - kLead.size() - 1);
  std::copy(kLead.begin(), kLead.end(), line);
  std::copy_n(text.begin(), length, line + kLead.size());
  line[kLead.size() + length] = '\n';
  host.writeOutput(std::string_view(line, kLead.size() + length + 1));
}

void diagnose(Host& host, const std::string& file, std::string_view what) {
  host.writeDiagnostic(file);
  host.writeDiagnostic(": ");
  host.writeDiagnostic(what);
  host.writeDiagnostic("\n");
}

}  // namespace msgarea
