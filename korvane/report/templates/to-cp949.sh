#!/bin/sh
# to-cp949.sh <UTF-8 source> <output>
# Writes a template as users' files are on the target systems: code page 949 bytes
# with CR LF line ends. The sources stay UTF-8 so they read well in any editor.
set -e
iconv -f UTF-8 -t CP949 "$1" | sed 's/\r*$/\r/' > "$2.tmp"
mv "$2.tmp" "$2"
