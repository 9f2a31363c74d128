# Debian packages that the build, the tests and the programs need. Sourced by scripts/test and scripts/run.
ORVALIS_PACKAGES=(
  cmake ninja-build g++ pkg-config mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev libssl-dev fonts-dejavu-core fonts-dejavu-extra
  clang libclang-rt-14-dev
  locales tzdata xvfb xauth
)

install_deps() {
  local missing=() p
  # One query for them all: scripts/run asks at every start, and its tests start it many times. A
  # package that dpkg does not know is left out of the answer, and so counts as missing.
  local -A installed=()
  while read -r p status; do
    [ "$status" = "install ok installed" ] && installed[$p]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "${ORVALIS_PACKAGES[@]}" 2>/dev/null)
  for p in "${ORVALIS_PACKAGES[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
  done
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
  fi
  # One test checks that numbers keep their '.' under a German locale.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    if [ -f /etc/locale.gen ]; then
      $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
      grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
      $sudo locale-gen >/dev/null 2>&1 || true
    fi
  fi
  return 0
}
