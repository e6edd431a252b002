#!/usr/bin/env bash
# Fails when the engine (backup/) reaches past the platform layer to the
# system itself: a POSIX, Linux or Windows header, a system call the platform
# offers in its own form, or errno's numbers where a SystemError's condition
# belongs. The engine builds for every system as it stands.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
found=$(grep -nE \
  -e '#include <(sys/|unistd\.h|fcntl\.h|dirent\.h|errno\.h|cerrno|linux/|langinfo\.h|spawn\.h|pwd\.h|windows\.h|io\.h|direct\.h)' \
  -e '\b(errno|std::errc|localtime_r|gmtime_r|strerror)\b' \
  -e '::(stat|lstat|fstat|access|open|opendir|readlink|unlink|rename)\(' \
  -e '\bE(NOENT|ACCES|PERM|NOSPC|LOOP|INVAL|ISDIR|NOTDIR|EXIST|NAMETOOLONG|XDEV|BUSY|INTR|AGAIN|IO|ROFS|NXIO)\b' \
  backup/*.h backup/*.cpp || true)
if [ -n "$found" ]; then
  echo "check-engine: the engine reaches the system past platform/:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-engine: backup/ speaks to the system through platform/ only"
