/*
 * Builds a JAM base as three byte vectors, stores them on disk or on the in-memory host, and reads
 * the link fields back. makeJam goes through the records once, appending to the headers, the texts
 * and the index together, so the offsets it stores are simply the vector sizes at that moment.
 * jamLinks takes the reverse path, from index record to header offset to link fields. The writer
 * and the reader share fixed field positions and must change together.
 */
#include "jam_writer.h"

#include <fstream>
#include <ostream>

namespace testsupport {

namespace {

// Writes the low byte first whatever the host's byte order: 0x5E000000 becomes 00 00 00 5E.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Starts from the highest byte to undo put32. at() throws on a file that is too short instead of
// reading past its end.
std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
  return value;
}
// The data follows its length with no terminator or padding: "Test" takes 8 + 4 = 12 bytes.
void subfield(std::vector<std::uint8_t>& out, std::uint16_t id, const std::string& data) {
  put16(out, id);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}
void signature(std::vector<std::uint8_t>& out) {
  for (const char c : {'J', 'A', 'M', '\0'}) out.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace

JamFiles makeJam(const JamBase& base) {
  JamFiles files;
  signature(files.jhr);
  put32(files.jhr, 0x5E000000u);  // DateCreated
  put32(files.jhr, base.modCounter);
  std::uint32_t active = 0;
  // The condition adds 1 for a message that is present and not deleted, and 0 for any other
  // record.
  for (const auto& m : base.messages) active += m && !m->deleted;
  put32(files.jhr, active);
  put32(files.jhr, 0xFFFFFFFFu);  // PasswordCRC: none
  put32(files.jhr, base.baseMsgNum);
  // Six values of four bytes fill 24 bytes, with the counter at 8 and BaseMsgNum at 20. Zeros take
  // the header to 1024, where the first message header starts.
  files.jhr.resize(1024, 0);
  for (std::size_t i = 0; i < base.messages.size(); ++i) {
    const auto& m = base.messages[i];
    if (!m) {
      // An empty record still takes its 8 bytes, because a message's number follows from its
      // position in the index.
      put32(files.jdx, 0xFFFFFFFFu);
      put32(files.jdx, 0xFFFFFFFFu);
      continue;
    }
    // The subfields are built first, since the header in front of them stores their total size.
    std::vector<std::uint8_t> fields;
    subfield(fields, 2, m->from);
    subfield(fields, 3, m->to);
    subfield(fields, 6, m->subject);
    if (m->msgid) subfield(fields, 4, *m->msgid);
    if (m->replyId) subfield(fields, 5, *m->replyId);
    for (const auto& [id, data] : m->extra) subfield(fields, id, data);

    // Must be taken before the header is appended, or the index would point behind it.
    const auto offset = static_cast<std::uint32_t>(files.jhr.size());
    put32(files.jdx, 0x12345678u + static_cast<std::uint32_t>(i));  // a ToCRC to keep
    put32(files.jdx, offset);
    auto& h = files.jhr;
    signature(h);
    put16(h, 1);  // Revision
    put16(h, 0);
    put32(h, static_cast<std::uint32_t>(fields.size()));
    put32(h, m->timesRead);
    put32(h, 0xA1B2C3D4u);  // MSGIDcrc and REPLYcrc, as a tosser left them
    put32(h, 0xE5F60718u);
    // The fields before this take 4 + 2 + 2 + 4 * 4 = 24 bytes, so the three links lie at 24, 28
    // and 32, where jamLinks reads them.
    put32(h, m->replyTo);
    put32(h, m->reply1st);
    put32(h, m->replyNext);
    put32(h, m->dateWritten);
    put32(h, m->dateWritten + 60);
    put32(h, m->dateWritten + 120);
    put32(h, base.baseMsgNum + static_cast<std::uint32_t>(i));
    put32(h, 0x01000000u | (m->deleted ? 0x80000000u : 0));  // MSG_TYPEECHO
    put32(h, 0);
    // The text is appended only at the end of the round, so the current size is where it will
    // start.
    put32(h, static_cast<std::uint32_t>(files.jdt.size()));
    put32(h, static_cast<std::uint32_t>(m->text.size()));
    put32(h, 0xFFFFFFFFu);
    put32(h, 0);
    h.insert(h.end(), fields.begin(), fields.end());
    files.jdt.insert(files.jdt.end(), m->text.begin(), m->text.end());
  }
  return files;
}

void writeJam(const std::filesystem::path& name, const JamFiles& files, const std::string& jhr,
              const std::string& jdt, const std::string& jdx) {
  const auto write = [&](const std::string& extension, const std::vector<std::uint8_t>& bytes) {
    // The extension is appended, not replaced, so a dot inside the name survives.
    std::ofstream out(name.string() + "." + extension, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write(jhr, files.jhr);
  write(jdt, files.jdt);
  write(jdx, files.jdx);
}

void putJam(msgarea::MemoryHost& host, const std::string& directory, const std::string& name,
            const JamFiles& files, const std::string& jhr, const std::string& jdt,
            const std::string& jdx) {
  host.addDirectory(directory);
  host.addFile(directory, name + "." + jhr, files.jhr);
  host.addFile(directory, name + "." + jdt, files.jdt);
  host.addFile(directory, name + "." + jdx, files.jdx);
}

std::ostream& operator<<(std::ostream& out, const JamLinks& links) {
  return out << '(' << links.replyTo << ", " << links.reply1st << ", " << links.replyNext << ')';
}

std::map<std::uint32_t, JamLinks> jamLinks(const JamFiles& files) {
  std::map<std::uint32_t, JamLinks> links;
  const std::uint32_t base = get32(files.jhr, 20);
  // A partial record at the end is ignored.
  for (std::size_t i = 0; i + 8 <= files.jdx.size(); i += 8) {
    const std::uint32_t offset = get32(files.jdx, i + 4);
    // Only a record with both words all ones is empty. Deleted messages are still listed.
    if (offset == 0xFFFFFFFFu && get32(files.jdx, i) == 0xFFFFFFFFu) continue;
    links[base + static_cast<std::uint32_t>(i / 8)] = {
        get32(files.jhr, offset + 24), get32(files.jhr, offset + 28), get32(files.jhr, offset + 32)};
  }
  return links;
}

std::uint32_t jamModCounter(const JamFiles& files) { return get32(files.jhr, 8); }

}  // namespace testsupport
