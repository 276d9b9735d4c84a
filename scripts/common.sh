# Shared by demo.sh, test.sh and .ci/run: install what is missing, then build.

# Debian packages the project builds, tests and runs with.
PACKAGES="build-essential cmake pkg-config libsfml-dev libminizip-dev zlib1g-dev libdeflate-dev
  libisal-dev libgtest-dev libx11-dev libxtst-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  libbz2-dev liblzma-dev libzstd-dev libbenchmark-dev libphysfs-dev unzip python3"

# Other readers and writers the tests hold pack's archives to.
PACKAGES="$PACKAGES zip p7zip-full libarchive-tools ziptool"

# Installs the named packages that are not installed yet (as root), or says
# which apt-get line to run.
ensure_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run this once, then try again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# build_project DIR [cmake options...]: configures and builds into DIR, and
# says which SFML and which CRC-32 it builds with.
build_project() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" "$@" | { grep -E "^-- Using (SFML|.*'s CRC-32)" || true; }
    cmake --build "$dir" -j "$(nproc)"
}
