// SPDX-License-Identifier: MIT
#include "cli/netrc_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/netrc.h"

namespace brelvantis::cli {
namespace {

std::unexpected<Error> readFailure(const std::string& path, int error) {
  return Fail("netrc: " + path + ": " + std::strerror(error));
}

// Closes the descriptor on every way out.
struct fileDescriptor {
  int fd;
  ~fileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string NetrcPath(const char* netrc, const char* home) {
  if (netrc != nullptr && *netrc != '\0') return netrc;
  if (home != nullptr && *home != '\0') return std::string(home) + "/.netrc";
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return "";
  return std::string(entry->pw_dir) + "/.netrc";
}

Result<std::optional<std::string>> ReadNetrcPassword(const std::string& path,
                                                     std::string_view machine,
                                                     std::string_view login) {
  const fileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return readFailure(path, errno);
  }
  // Judged on the file opened, not on the name: a link swapped in between changes nothing.
  struct stat status {};
  if (fstat(file.fd, &status) != 0) return readFailure(path, errno);
  if (status.st_uid != getuid() || (status.st_mode & 077) != 0) {
    return Fail("netrc: " + path + " is readable or writable by other users; not read");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return readFailure(path, errno);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return NetrcPassword(text, machine, login);
}

}  // namespace brelvantis::cli
