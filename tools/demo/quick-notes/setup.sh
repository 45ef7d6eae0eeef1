#!/bin/sh
# 速记本安装程序：把程序装到 ~/.local/bin（客户端在那里找到它），并为桌面登记一个启动项。
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin="$HOME/.local/bin"
mkdir -p "$bin"
cp "$here/quick-notes" "$bin/tamsel-demo-quick-notes.part"
chmod 755 "$bin/tamsel-demo-quick-notes.part"
mv -f "$bin/tamsel-demo-quick-notes.part" "$bin/tamsel-demo-quick-notes"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat >"$apps/tamsel-demo-quick-notes.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=速记本
Exec=$bin/tamsel-demo-quick-notes
Terminal=false
DESKTOP
