# Sourced by scripts/sample, scripts/check and .ci/run.
#
# need_packages PKG...      every package must be there: as root on Debian
#                           or Ubuntu the missing ones are installed with
#                           apt-get; anywhere else the script stops at once
#                           with the apt-get line that would install them.
# want_packages PKG...      optional peers: installed the same way as root,
#                           otherwise only named; the tests that use them
#                           skip and say so.
# clang_runtime_package     the package holding the sanitizer and libFuzzer
#                           runtime of the clang that is installed.

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      printf '%s\n' "$pkg"
  done
}

can_install_packages() {
  [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null || return 1
  local id="" id_like=""
  if [ -r /etc/os-release ]; then
    id=$(. /etc/os-release && echo "${ID:-}")
    id_like=$(. /etc/os-release && echo "${ID_LIKE:-}")
  fi
  case " $id $id_like " in
    *" debian "* | *" ubuntu "*) return 0 ;;
  esac
  return 1
}

apt_updated=no
install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  if [ "$apt_updated" = no ]; then
    apt-get update -qq
    apt_updated=yes
  fi
  echo "installing: $*"
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

need_packages() {
  local missing
  if ! command -v dpkg-query >/dev/null; then
    echo "this needs a Debian or Ubuntu system with: $*" >&2
    exit 1
  fi
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  if can_install_packages; then
    install_packages "${missing[@]}"
  else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

want_packages() {
  local missing
  command -v dpkg-query >/dev/null || return 0
  mapfile -t missing < <(missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  if can_install_packages; then
    install_packages "${missing[@]}" ||
      echo "could not install ${missing[*]}; the tests that use them skip"
  else
    echo "optional, not installed: ${missing[*]} (sudo apt-get install ${missing[*]});" \
      "the tests that use them skip"
  fi
}

clang_runtime_package() {
  local major
  major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
}
