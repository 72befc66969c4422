# Shared by the set-up scripts: install what is missing, configure and build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Installs the Debian packages that are not there yet (needs root or sudo).
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    # Packages of another architecture (name:arm64) need it added to dpkg first.
    for package in "${missing[@]}"; do
        case "$package" in
        *:*) dpkg --print-foreign-architectures | grep -qx "${package#*:}" ||
            $sudo dpkg --add-architecture "${package#*:}" ;;
        esac
    done
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build BUILD_DIR [cmake options...] -- [targets...]
configure_and_build() {
    local dir="$1"
    shift
    local options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
    cmake --build "$dir" -- "$@"
}

build_packages=(ca-certificates g++ cmake ninja-build pkg-config libasound2-dev libgtest-dev libgmock-dev
    libbenchmark-dev libyaml-cpp-dev libmpfr-dev)

# The arm64 cross build and the emulator that runs its programs; the song compiler stays native.
arm64_packages=(g++-aarch64-linux-gnu qemu-user libasound2-dev:arm64 libgtest-dev:arm64
    libgmock-dev:arm64)

# The Windows cross build (static, with std::thread), GoogleTest's sources to cross-build, and
# Wine to run the programs; the song compiler stays native.
windows_packages=(g++-mingw-w64-x86-64-posix googletest wine64 unzip)

# Building the Debian package: dpkg-shlibdeps finds its dependencies.
package_packages=(dpkg-dev file)

# The SHA-256 of the music.wav that the tests approve.
approved_sha256() {
    sed -n 's/.*goldenSha256\[\] = "\([0-9a-f]*\)".*/\1/p' "$root/tests/player/golden_render.h"
}

# check_render FILE WHAT: fails unless FILE is the approved render.
check_render() {
    [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$(approved_sha256)" ] && return 0
    echo "FAILED: $2 did not render the approved piece" >&2
    exit 1
}

# Starts a stage of a script, with the time taken so far.
stage() {
    printf '== %s  [%d:%02d]\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}
