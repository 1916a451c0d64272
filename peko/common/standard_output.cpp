/*
 * Checks descriptor 1 and, if closed, opens until that number is taken.
 */
#include "peko/common/standard_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace peko_common {

void hold_closed_standard_output() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  int fd;
  // open returns the lowest free number: with 0 closed too, it gives 0, then 1.
  do fd = ::open("/dev/null", O_RDONLY);
  while (fd >= 0 && fd < STDOUT_FILENO);
  if (fd > STDOUT_FILENO) {
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
}

}  // namespace peko_common
