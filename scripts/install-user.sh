#!/usr/bin/env bash
# Installs a Brackwen package archive into the user's own folders, in the
# layout the self-updater maintains:
#   <root>/versions/<v>/bin/brackwen, <root>/current -> versions/<v>,
#   <root>/previous -> the version it replaced,
# plus ~/.local/bin/brackwen and a desktop entry.
# usage: scripts/install-user.sh <brackwen-<v>-linux-x86_64.tar.gz> [root]
# The root defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/brackwen.
set -euo pipefail

archive=${1:?usage: install-user.sh <archive> [root]}
root=${2:-${XDG_DATA_HOME:-$HOME/.local/share}/brackwen}
name=$(basename "$archive")
version=${name#brackwen-}
version=${version%-linux-x86_64.tar.gz}
if [ "$version" = "$name" ] || [[ ! "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]]; then
  echo "install-user: cannot read the version from $name" >&2
  exit 2
fi

mkdir -p "$root/versions"
staging=$(mktemp -d "$root/versions/.staging-XXXXXX")
trap 'rm -rf "$staging"' EXIT
# Files and folders only, never outside the staging folder.
if tar -tvzf "$archive" | grep -qvE '^[-d]'; then
  echo "install-user: the archive holds entries other than files and folders" >&2
  exit 1
fi
tar -xzf "$archive" -C "$staging" --no-same-owner --no-same-permissions
if [ ! -x "$staging/bin/brackwen" ]; then
  echo "install-user: the archive has no executable bin/brackwen" >&2
  exit 1
fi
chmod 0755 "$staging"
rm -rf "${root:?}/versions/$version"
mv "$staging" "$root/versions/$version"
trap - EXIT

if [ -L "$root/current" ]; then
  old=$(readlink "$root/current")
  if [ "$old" != "versions/$version" ]; then
    ln -sfn "$old" "$root/.previous-new" && mv -T "$root/.previous-new" "$root/previous"
  fi
fi
ln -sfn "versions/$version" "$root/.current-new" && mv -T "$root/.current-new" "$root/current"

bin_dir=$HOME/.local/bin
apps_dir=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$bin_dir" "$apps_dir"
ln -sfn "$root/current/bin/brackwen" "$bin_dir/brackwen"
cat > "$apps_dir/com.brackwen.app.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Brackwen
Comment=A lightweight AI code editor
Exec=$root/current/bin/brackwen %F
Icon=com.brackwen.app
Terminal=false
Categories=Development;IDE;
DESKTOP
echo "install-user: Brackwen $version installed in $root"
