# Shared by the scripts: sourced, never run. The scripts cd to the checkout first.

# install_missing PACKAGE...: installs with apt-get those of the Debian packages that are not
# installed yet (through sudo unless run as root); installs nothing when all are there.
install_missing() {
  local package missing=() sudo=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq || return
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

# configure PRESET BUILD_DIR [CMAKE_ARGS...]: configures BUILD_DIR from the CMake preset the
# first time; later, CMake arguments given are applied to the existing configuration (which
# keeps every setting they don't name), and without any nothing is configured again.
configure() {
  local preset=$1 build_dir=$2
  shift 2
  if [ ! -f "$build_dir/build.ninja" ]; then
    cmake --preset "$preset" -B "$build_dir" "$@"
  elif (($#)); then
    cmake -S . -B "$build_dir" "$@"
  fi
}
