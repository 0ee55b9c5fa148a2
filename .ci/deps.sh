#!/usr/bin/env bash
# The Debian packages VEK needs, in one place for the Makefile and CI.
#
#   .ci/deps.sh ensure test   what `make test` needs: installs what is
#                             missing when run as root or with sudo that
#                             asks no password, else names the command to
#                             run and fails
#   .ci/deps.sh install ci    everything CI runs (clang and the fuzzing
#                             runtimes, benchmarks, Python); sudo may ask
#   .ci/deps.sh list SET      the package names, one a line
#
# Off Debian (no dpkg-query or apt-get) nothing is checked: CMake then says
# what it misses.
set -euo pipefail

test_packages=(g++ cmake make libgtest-dev libgmock-dev pkg-config)
ci_packages=("${test_packages[@]}" libbenchmark-dev clang libclang-rt-14-dev
  python3 python3-dev python3-venv python3-setuptools python3-pybind11 pybind11-dev python3-pytest)

usage() {
  echo "usage: $0 ensure|install|list test|ci" >&2
  exit 2
}
[ $# -eq 2 ] || usage
case $2 in
  test) packages=("${test_packages[@]}") ;;
  ci) packages=("${ci_packages[@]}") ;;
  *) usage ;;
esac
if [ "$1" = list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
[ "$1" = ensure ] || [ "$1" = install ] || usage

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null || exit 0
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif [ "$1" = install ] || sudo -n true 2>/dev/null; then
  sudo=(sudo)
else
  echo "Missing packages: ${missing[*]}. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
