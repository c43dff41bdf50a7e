# Shared by demo.sh and test.sh: installs the Debian packages of scripts/packages.txt that are
# missing, and knows the build folders.
NV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NV_JOBS="${NV_JOBS:-$(nproc 2>/dev/null || echo 4)}"

# nv_ensure_packages SECTION...: installs the missing packages of those sections of
# scripts/packages.txt. apt's output goes to $NV_INSTALL_LOG when that is set. Without root and
# without sudo it stops with one line naming the packages and the command that installs them.
nv_ensure_packages() {
  local missing=() pkg section="" line
  while read -r line; do
    if [[ "$line" == "## "* ]]; then
      section="${line#\#\# }"
      continue
    fi
    [[ -z "$line" || "$line" == \#* ]] && continue
    pkg="${line%% *}"
    [[ " $* " == *" $section "* ]] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$NV_ROOT/scripts/packages.txt"
  ((${#missing[@]})) || return 0
  local sudo=""
  if [[ "$(id -u)" -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "missing Debian packages: ${missing[*]}; install them as root with: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "installing missing packages: ${missing[*]}"
  local out="${NV_INSTALL_LOG:-/dev/stdout}"
  if ! { $sudo apt-get update && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"; } \
      >>"$out" 2>&1; then
    echo "installing ${missing[*]} failed${NV_INSTALL_LOG:+ (see $NV_INSTALL_LOG)}" >&2
    exit 1
  fi
}
