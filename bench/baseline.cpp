// The I/O that any correct linker must do on an area: list it, open, read
// the first 1024 bytes of and close every message once, then open, read the
// header of, write it back and close every message named in CHANGED (one
// name a line). quote-linker is measured against this. With MSGLINKS_JOBS=N
// the reads and then the writes are shared out over N threads, the floor a
// linker on N workers could reach.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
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

  std::vector<std::string> changed;
  {
    std::ifstream list(argv[2]);
    for (std::string name; std::getline(list, name);) changed.push_back(name);
  }
  unsigned jobs = 1;
  if (const char* value = std::getenv("MSGLINKS_JOBS")) jobs = std::max(1, std::atoi(value));
  std::atomic<long> total{0};
  std::atomic<bool> failed{false};
  // Each of `jobs` threads takes every jobs-th file of the list.
  const auto spread = [&](const std::vector<std::string>& files, auto each) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < files.size(); i += jobs) each(files[i]);
      });
    for (std::thread& thread : threads) thread.join();
  };
  spread(names, [&](const std::string& name) {
    unsigned char buffer[1024];
    const int fd = open((area + name).c_str(), O_RDONLY);
    if (fd < 0) {
      failed = true;
      return;
    }
    total += read(fd, buffer, sizeof buffer);
    close(fd);
  });
  spread(changed, [&](const std::string& name) {
    unsigned char buffer[190];
    const int fd = open((area + name).c_str(), O_RDWR);
    if (fd < 0 || read(fd, buffer, 190) != 190 || pwrite(fd, buffer, 190, 0) != 190)
      failed = true;
    if (fd >= 0) close(fd);
  });
  if (failed) return 1;
  return total > 0 ? 0 : 1;
}
