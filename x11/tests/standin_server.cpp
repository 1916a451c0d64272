// Stand-in for the X server in the launcher's tests: prints who it runs as,
// where, and the arguments it was given.
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  std::printf("uid=%u euid=%u gid=%u egid=%u cwd=%s args=", getuid(), geteuid(), getgid(),
              getegid(), cwd);
  for (int i = 1; i < argc; ++i) std::printf("%s[%s]", i > 1 ? " " : "", argv[i]);
  std::printf("\n");
  return 0;
}
