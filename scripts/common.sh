# Shared by demo.sh and test.sh: installs the Debian packages of scripts/packages.txt that are
# missing, and knows the build folders.
NV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
NV_JOBS="${NV_JOBS:-$(nproc 2>/dev/null || echo 4)}"

nv_ensure_packages() {
  local missing=()
  local pkg
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$NV_ROOT/scripts/packages.txt"
  if ((${#missing[@]})); then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [[ "$(id -u)" -ne 0 ]] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}
