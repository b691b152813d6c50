#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds a release and starts the workstation.
#   ./run.sh                 data folder ~/Kiravo
#   ./run.sh --data DIR      another data folder
# The data folder is the program's start folder: it holds the settings file, the list file,
# the folder "gazou" for the recordings and the help page.
set -euo pipefail
cd "$(dirname "$0")"
source_dir=$(pwd)

data="${HOME}/Kiravo"
while [ $# -gt 0 ]; do
    case "$1" in
        --data) data="${2:?--data needs a folder}"; shift ;;
        *) echo "usage: ./run.sh [--data DIR]" >&2; exit 2 ;;
    esac
    shift
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Kiravo2 needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
fi

./scripts/install-deps.sh
# Warnings never stop a user's build: a newer or older compiler may add some.
./scripts/build-release.sh build-release -DKIRAVO_WERROR=OFF

mkdir -p "$data/gazou" "$data/Kiravo_Help"
[ -f "$data/Kiravo_Help/kiravo.html" ] || cp "$source_dir/resources/help/kiravo.html" "$data/Kiravo_Help/kiravo.html"

cd "$data"
exec "$source_dir/build-release/app/Kiravo2"
