#include "area_config.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace arealist {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool same(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// A text editor on Windows may begin a file with UTF-8's byte-order mark;
// it belongs to no line.
std::string_view withoutBom(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (isSpace(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Calls `each(number, line)` for every line of `text`, numbered from 1.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    each(++number, line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Splits a line into words at blanks; with `quotes`, a word that begins
// with a double quote runs to the next one and loses both. False when a
// quote is not closed.
bool words(std::string_view line, bool quotes, std::vector<std::string>& out) {
  out.clear();
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && isSpace(line[at])) ++at;
    if (at == line.size()) return true;
    if (quotes && line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      out.emplace_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
      continue;
    }
    const std::size_t start = at;
    while (at < line.size() && !isSpace(line[at])) ++at;
    out.emplace_back(line.substr(start, at - start));
  }
}

std::string unquoted(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

bool isAbsolute(std::string_view path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
}

// crashmail's prefs: AREA, NETMAIL and LOCALAREA lines, each "TAG" AKA and,
// unless the area is passthrough, the message base and "PATH"; an
// UNCONFIRMED line makes the area before it one the tosser does not use.
void parseCrashmail(const std::string& path, std::string_view text, AreaList& list) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t last = kNone;
  std::vector<std::string> w;
  forEachLine(text, [&](std::size_t number, std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == ';') return;
    const bool closed = words(line, true, w);
    const std::string keyword = lower(w.empty() ? line : std::string_view(w[0]));
    const auto problem = [&](std::string detail) {
      list.problems.push_back({kBadLine, path, number, std::move(detail)});
      last = kNone;
    };
    if (keyword == "unconfirmed") {
      if (last != kNone) list.areas[last].link = false;
      return;
    }
    if (keyword != "area" && keyword != "netmail" && keyword != "localarea") return;
    if (!closed) return problem("a quoted string is not closed");
    if (w.size() < 3 || w[1].empty()) return problem("an area needs a tag and an address");
    const std::string& tag = w[1];
    // DEFAULT and DEFAULT_<groups> are the templates of areas yet to be added.
    if (same(tag, "default") || same(tag.substr(0, 8), "default_")) {
      last = kNone;
      return;
    }
    ConfiguredArea area{tag, "", nullptr, true, path, number};
    if (w.size() == 3) {
      area.link = false;  // no message base: a passthrough area
    } else if (w.size() < 5) {
      return problem("the message base " + w[3] + " has no path");
    } else if (same(w[3], "msg")) {
      area.format = nullptr;
    } else if (same(w[3], "jam")) {  // the only base this tosser writes
      area.format = msgarea::baseFormatNamed("jam");
    } else {
      return problem("message base " + w[3] + " not known");
    }
    if (w.size() >= 5) area.path = w[4];
    if (w.size() >= 5 && area.path.empty()) return problem("the area's path is empty");
    list.areas.push_back(std::move(area));
    last = list.areas.size() - 1;
  });
}

// A fidoconfig file: area lines, include, set with [NAME] and the
// conditional lines, EchoAreaDefault, CommentChar.
class FidoconfigReader {
 public:
  FidoconfigReader(AreaList& list, const ReadText& read, const Environment& environment)
      : list_(list), read_(read), environment_(environment) {}

  void parse(const std::string& path, std::string_view text) {
    text = withoutBom(text);
    reading_.push_back(path);
    const std::size_t depth = conditions_.size();
    forEachLine(text, [&](std::size_t number, std::string_view raw) { line(path, number, raw); });
    if (conditions_.size() > depth) {
      list_.problems.push_back({kBadLine, path, 0, "an if is not ended by endif"});
      conditions_.resize(depth);
    }
    reading_.pop_back();
  }

 private:
  struct Condition {
    bool outerActive, active, taken;
  };
  struct Defaults {
    const msgarea::BaseFormat* format = nullptr;
    bool pass = false, nolink = false;
  };

  bool active() const { return conditions_.empty() || conditions_.back().active; }
  bool reading(const std::string& file) const {
    return std::find(reading_.begin(), reading_.end(), file) != reading_.end();
  }

  // The value of [NAME]: a set line's, else the environment's.
  bool value(const std::string& name, std::string& out) const {
    const auto found = variables_.find(lower(name));
    if (found != variables_.end()) {
      // Set to nothing: not set, whatever the environment holds.
      out = found->second;
      return !out.empty();
    }
    return environment_ && environment_(name, out);
  }

  // The line with each [NAME] replaced by its value; the first name that
  // has none in `unknown`. A value that would make the line longer than
  // kLongestLine is not put in (`tooLong`): set lines that name their own
  // variable twice would double it each time, up to all memory.
  std::string substituted(std::string_view line, std::string& unknown, bool& tooLong) const {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
      const std::size_t open = line.find('[', at);
      const std::size_t close =
          open == std::string_view::npos ? std::string_view::npos : line.find(']', open);
      if (close == std::string_view::npos) {
        out.append(line.substr(at));
        break;
      }
      out.append(line.substr(at, open - at));
      const std::string name(line.substr(open + 1, close - open - 1));
      std::string found;
      const bool known = value(name, found);
      if (known && out.size() + found.size() + (line.size() - close - 1) > kLongestLine) {
        tooLong = true;
        out.append(line.substr(open, close - open + 1));
      } else if (known) {
        out.append(found);
      } else {
        if (unknown.empty()) unknown = name;
        out.append(line.substr(open, close - open + 1));
      }
      at = close + 1;
    }
    return out;
  }

  // `NAME`, or `A == B` / `A != B`, as the words after the keyword.
  bool holds(const std::string& keyword, const std::vector<std::string>& w, bool& understood) {
    understood = true;
    if (keyword == "ifdef" || keyword == "ifndef") {
      if (w.size() != 2) understood = false;
      std::string ignored;
      const bool set = w.size() >= 2 && value(w[1], ignored);
      return keyword == "ifdef" ? set : !set;
    }
    if (w.size() == 4 && (w[2] == "==" || w[2] == "!="))
      return same(w[1], w[3]) == (w[2] == "==");
    understood = false;
    return false;
  }

  void line(const std::string& path, std::size_t number, std::string_view raw) {
    std::string_view text = trim(raw);
    if (text.empty() || text[0] == commentChar_) return;
    // A comment may also follow the line's words, outside a quoted one.
    bool quoted = false;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (!quoted && text[i] == commentChar_ && isSpace(text[i - 1])) {
        text = trim(text.substr(0, i));
        break;
      }
    }
    std::string unknown;
    bool tooLong = false;
    const std::string line = substituted(text, unknown, tooLong);
    const auto problem = [&](std::string_view what, std::string detail) {
      list_.problems.push_back({what, path, number, std::move(detail)});
    };
    std::vector<std::string> w;
    const bool closed = words(line, true, w);
    const std::string keyword = lower(w.empty() ? std::string_view(line) : std::string_view(w[0]));

    if (keyword == "if" || keyword == "ifdef" || keyword == "ifndef") {
      bool understood = true;
      const bool outer = active();
      const bool holding = outer && holds(keyword, w, understood);
      if (outer && !understood) problem(kBadLine, "a condition not understood");
      conditions_.push_back({outer, holding, holding});
      return;
    }
    if (keyword == "elseif" || keyword == "else" || keyword == "endif") {
      if (conditions_.empty()) return problem(kBadLine, keyword + " without if");
      Condition& top = conditions_.back();
      if (keyword == "endif") {
        conditions_.pop_back();
      } else if (keyword == "else") {
        top.active = top.outerActive && !top.taken;
        top.taken = true;
      } else {
        bool understood = true;
        const bool holding = top.outerActive && !top.taken && holds("if", w, understood);
        if (top.outerActive && !top.taken && !understood)
          problem(kBadLine, "a condition not understood");
        top.active = holding;
        top.taken = top.taken || holding;
      }
      return;
    }
    if (!active()) return;
    if (tooLong)
      return problem(kBadLine, "longer than " + std::to_string(kLongestLine) +
                                   " bytes once its variables are put in");

    if (keyword == "set") {
      const std::string_view rest = trim(std::string_view(line).substr(3));
      const std::size_t equals = rest.find('=');
      if (equals == std::string_view::npos) return;
      const std::string name = lower(trim(rest.substr(0, equals)));
      const std::string value = unquoted(rest.substr(equals + 1));
      variables_[name] = value;
      return;
    }
    if (keyword == "commentchar") {
      if (w.size() >= 2 && !w[1].empty()) commentChar_ = w[1][0];
      return;
    }
    const bool echo = keyword == "echoarea";
    const bool area = echo || keyword == "localarea" || keyword == "netmailarea" ||
                      keyword == "badarea" || keyword == "dupearea";
    if (keyword != "include" && keyword != "echoareadefault" && !area) return;
    if (!unknown.empty()) return problem(kBadLine, "no variable " + unknown + " is set");
    if (!closed) return problem(kBadLine, "a quoted string is not closed");

    if (keyword == "include") {
      if (w.size() < 2) return problem(kBadLine, "include names no file");
      // A relative name from the including file's directory, else from
      // where the run is.
      std::vector<std::string> files{w[1]};
      if (!isAbsolute(w[1]) && !directoryPart(path).empty())
        files.insert(files.begin(), directoryPart(path) + w[1]);
      std::string included, why, firstWhy;
      for (const std::string& file : files) {
        if (reading(file) || reading_.size() >= kDeepest)
          return problem(kIncludeLoop, file + " is already being read");
        // Includes that fan out (a file included twice, each including
        // itself twice under other names) would never end.
        if (included_ == kMostIncluded)
          return problem(kIncludeLoop, file + ": more than " + std::to_string(kMostIncluded) +
                                           " files included");
        if (read_(file, included, why)) {
          ++included_;
          return parse(file, included);
        }
        if (firstWhy.empty()) firstWhy = why;
      }
      return problem(kIncludeUnreadable, files.front() + ": " + firstWhy);
    }
    if (keyword == "echoareadefault") {
      if (w.size() == 2 && same(w[1], "off")) {
        echoDefaults_ = {};
        return;
      }
      Defaults defaults;
      std::string fault;
      if (!options(w, 1, defaults, fault)) return problem(kBadLine, fault);
      echoDefaults_ = defaults;
      return;
    }
    if (w.size() < 3 || w[1].empty() || w[2].empty())
      return problem(kBadLine, "an area needs a tag and a path");
    Defaults defaults = echo ? echoDefaults_ : Defaults{};
    const bool passthrough = same(w[2], "passthrough");
    std::string fault;
    if (!options(w, 3, defaults, fault)) return problem(kBadLine, fault);
    ConfiguredArea configured{w[1], w[2], defaults.format,
                              !passthrough && !defaults.pass && !defaults.nolink, path, number};
    list_.areas.push_back(std::move(configured));
  }

  // Reads the options from word `from` on: -b with its base type, -pass,
  // -nolink; the others do not concern linking.
  static bool options(const std::vector<std::string>& w, std::size_t from, Defaults& defaults,
                      std::string& fault) {
    for (std::size_t i = from; i < w.size(); ++i) {
      const std::string option = lower(w[i]);
      if (option == "-pass") defaults.pass = true;
      if (option == "-nolink") defaults.nolink = true;
      if (option != "-b") continue;
      if (i + 1 == w.size()) {
        fault = "-b names no message base";
        return false;
      }
      const std::string type = lower(w[++i]);
      if (type == "msg") {
        defaults.format = nullptr;
      } else if (type == "squish" || type == "jam") {
        defaults.format = msgarea::baseFormatNamed(type);
      } else if (type == "passthrough") {
        defaults.pass = true;
      } else {
        fault = "message base " + w[i] + " not known";
        return false;
      }
    }
    return true;
  }

  // Includes nested deeper than this are taken for a loop through other
  // names of the same files.
  static constexpr std::size_t kDeepest = 32;
  static constexpr std::size_t kLongestLine = 65536;
  static constexpr std::size_t kMostIncluded = 1000;
  std::size_t included_ = 0;
  AreaList& list_;
  const ReadText& read_;
  const Environment& environment_;
  std::vector<std::string> reading_;  // the files being read, outermost first
  std::vector<Condition> conditions_;
  std::map<std::string, std::string> variables_;
  char commentChar_ = '#';
  Defaults echoDefaults_;
};

// areas.bbs: the first line is the origin; then "[prefix]PATH TAG nodes".
void parseAreasBbs(const std::string& path, std::string_view text, AreaList& list) {
  std::vector<std::string> w;
  forEachLine(text, [&](std::size_t number, std::string_view raw) {
    const std::string_view line = trim(raw);
    if (number == 1 || line.empty() || line[0] == ';') return;
    words(line, false, w);
    if (w.size() < 2) {
      list.problems.push_back({kBadLine, path, number, "an area needs a path and a tag"});
      return;
    }
    ConfiguredArea area{w[1], w[0], nullptr, true, path, number};
    const char prefix = w[0][0];
    if (prefix == '$' || prefix == '!' || prefix == '#') {
      area.path.erase(0, 1);
      area.format = msgarea::baseFormatNamed(prefix == '$' ? "squish" : "jam");
      area.link = prefix != '#';
    }
    if (area.path.empty() && area.link) {
      list.problems.push_back({kBadLine, path, number, "an area needs a path and a tag"});
      return;
    }
    list.areas.push_back(std::move(area));
  });
}

}  // namespace

std::vector<ListedTag> parseTagList(std::string_view text) {
  std::vector<ListedTag> tags;
  forEachLine(withoutBom(text), [&](std::size_t number, std::string_view raw) {
    const std::string_view tag = trim(raw);
    if (!tag.empty()) tags.push_back({number, std::string(tag)});
  });
  return tags;
}

std::string tagKey(std::string_view tag) { return lower(tag); }

std::string directoryPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::optional<ListKind> kindOf(std::string_view text) {
  // The keywords only one of the two tossers' files has.
  static constexpr std::string_view kCrashmail[] = {"area", "netmail", "aka"};
  static constexpr std::string_view kFidoconfig[] = {
      "echoarea", "netmailarea", "badarea", "dupearea", "include", "address", "echoareadefault"};
  std::size_t crashmail = 0, fidoconfig = 0, areaLines = 0, withPath = 0, otherLines = 0;
  std::vector<std::string> w;
  forEachLine(withoutBom(text), [&](std::size_t number, std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty() || line[0] == ';') return;
    words(line, false, w);
    const std::string keyword = lower(w[0]);
    if (line[0] != '#') {
      crashmail += std::count(std::begin(kCrashmail), std::end(kCrashmail), keyword);
      fidoconfig += std::count(std::begin(kFidoconfig), std::end(kFidoconfig), keyword);
    }
    if (number == 1) return;
    if (w.size() < 2) {
      ++otherLines;
      return;
    }
    ++areaLines;
    withPath += w[0].find_first_of("/\\:") != std::string::npos;
  });
  if (crashmail > fidoconfig) return ListKind::crashmail;
  if (fidoconfig > crashmail) return ListKind::fidoconfig;
  // An areas.bbs may hold a faulty line or two, but mostly areas.
  if (crashmail == 0 && withPath > 0 && areaLines > otherLines) return ListKind::areasBbs;
  return std::nullopt;
}

AreaList parseAreaList(ListKind kind, const std::string& path, std::string_view text,
                       const ReadText& read, const Environment& environment) {
  AreaList list;
  list.kind = kind;
  text = withoutBom(text);
  switch (kind) {
    case ListKind::crashmail:
      parseCrashmail(path, text, list);
      break;
    case ListKind::fidoconfig:
      FidoconfigReader(list, read, environment).parse(path, text);
      break;
    case ListKind::areasBbs:
      parseAreasBbs(path, text, list);
      break;
  }
  return list;
}

}  // namespace arealist
