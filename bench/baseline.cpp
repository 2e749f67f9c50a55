// The I/O that any correct linker must do on an area: list it, open, read
// the first 1024 bytes of and close every message once, then open, read the
// header of, write it back and close every message named in CHANGED (one
// name a line). quote-linker is measured against this.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-baseline AREA CHANGED\n");
    return 2;
  }
  const std::string area = std::string(argv[1]) + "/";
  std::vector<std::string> names;
  DIR* dir = opendir(area.c_str());
  if (dir == nullptr) return 1;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0)
      names.push_back(name);
  }
  closedir(dir);

  unsigned char buffer[1024];
  long total = 0;
  for (const std::string& name : names) {
    const int fd = open((area + name).c_str(), O_RDONLY);
    if (fd < 0) return 1;
    total += read(fd, buffer, sizeof buffer);
    close(fd);
  }
  std::ifstream changed(argv[2]);
  for (std::string name; std::getline(changed, name);) {
    const int fd = open((area + name).c_str(), O_RDWR);
    if (fd < 0) return 1;
    if (read(fd, buffer, 190) != 190 || lseek(fd, 0, SEEK_SET) != 0 ||
        write(fd, buffer, 190) != 190)
      return 1;
    close(fd);
  }
  return total > 0 ? 0 : 1;
}
