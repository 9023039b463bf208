#!/bin/sh
# Fails when the binary $1 loads any Qt library. The check needs ldd's real
# answer: the binary must show libcurl, which every download links.
out=$(ldd "$1") || { echo "ldd failed on $1"; exit 1; }
echo "$out" | grep -q 'libcurl' || { echo "no libcurl in ldd's answer:"; echo "$out"; exit 1; }
if echo "$out" | grep -q 'libQt'; then
    echo "$1 loads Qt:"; echo "$out" | grep 'libQt'; exit 1
fi
exit 0
