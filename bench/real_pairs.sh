#!/bin/sh
# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Writes the benchmark pairs of real programs and libraries: two versions of
# a file from two Debian 12 packages each, pinned by version and SHA-256.
# Each pair goes into DIR/<name>/OLD.BIN and NEW.BIN; files longer than
# 256 KiB (what the old-file image holds) are cut to their first 262,144
# bytes, which holds the ELF headers, symbol tables and the start of the code.
# Besides them the long pair DIR/libs-long: seven shared libraries of this
# machine's packages (also pinned) one after another as the new file, about
# 104 MB, and its first 262,144 bytes as the old file. Real libraries hold a
# short match against such an old file nearly everywhere (zero runs, tables,
# common instruction sequences), which the generated long pair does not.
#
# Usage: bench/real_pairs.sh DIR
#
# The packages are fetched with `apt-get download` (run `apt-get update`
# first) and kept in DIR/debs, so a second run needs no network. A version
# that has left the archive can still be had from Debian's snapshot archive;
# the SHA-256 sums below make sure that the bytes are the same.
set -eu

dir=${1:?usage: bench/real_pairs.sh DIR}
mkdir -p "$dir/debs"
debs=$(cd "$dir/debs" && pwd)

# name | package | old version | old .deb SHA-256 | new version | new .deb SHA-256 | path in the package
pairs='
zlib|zlib1g|1:1.2.13.dfsg-1|d7dd1d1411fedf27f5e27650a6eff20ef294077b568f4c8c5e51466dc7c08ce4|1:1.2.13.dfsg-1+deb12u1|ad9f1ea0537a32c9eaecc619563a9db596a5dee33afce8393b1083f22d301e1d|./lib/x86_64-linux-gnu/libz.so.1.2.13
expat|libexpat1|2.5.0-1+deb12u2|2255e62fc22a86d2c544b8a3f516da9aee19383ad5742722ab4ce7f66a30dbc8|2.5.0-1+deb12u6|ab185e13e7c2d81f727424f3d9df1437ddf514ecff897783f02d736d98979ee6|./lib/x86_64-linux-gnu/libexpat.so.1.8.10
lzma|liblzma5|5.4.1-1+deb12u1|f96d8876b53ec89d76a992bc199679b818cf518225a768954d9451fb556a4eb7|5.4.1-1+deb12u2|3d8c29c8c21ec6007635e1b2591edf98b771c9572a085968f47452b33040f384|./lib/x86_64-linux-gnu/liblzma.so.5.4.1
png|libpng16-16|1.6.39-2+deb12u5|a56d64bfaa9da12aafb83347909e62e6fd5fd251e6b34c194065911a30359978|1.6.39-2+deb12u6|940b91d40d51c825de7f7aa133aecff1ffa25a91f12cb6aa6926c9ad55cd640c|./usr/lib/x86_64-linux-gnu/libpng16.so.16.39.0
curl|libcurl4|7.88.1-10+deb12u5|619b592d51c0e75be0b153dbb671e732739d306bf22f42f8e1bc103235299f0d|7.88.1-10+deb12u15|3042904de01f9c4fbdcf1452b8f81abedcf2b015f9b9deba109063322b5bd68b|./usr/lib/x86_64-linux-gnu/libcurl.so.4.8.0
rsync|rsync|3.2.7-1+deb12u6|ce99de6b36cbb62dc614a73463e467f2c1ef509545a9a2b33cab19b50530b672|3.5.0+ds1-0+deb12u1|26ea59ef1c3d05595e9637002ace6f4e00181638b438ecad0f1cf1659ebb67ed|./usr/bin/rsync
zstd|zstd|1.5.4+dfsg2-5|3f6f833ae2fd533a0c9238310aef1148f51a64aa5d5f1278451ddc793d4d6d15|1.5.4+dfsg2-5+deb12u1|59fd093988b4b7f17cb10329ce6dd080ace367cd3b7928d6145012cb7fc3a334|./usr/bin/zstd
'

# The long pair's parts, in this order.
# package | version | .deb SHA-256 | path in the package
long_parts='
libclang1-14|1:14.0.6-12|d0fb8eb1aa43a27ed9c3cca2a65108ab433735cb4cf1322444dbf269008e93a9|./usr/lib/x86_64-linux-gnu/libclang-14.so.14.0.6
libz3-4|4.8.12-3.1|6221ca25ad5abcfbe1965801029d85a88b4775320384b4b716de8fab7a4d2f7a|./usr/lib/x86_64-linux-gnu/libz3.so.4
libx265-199|3.5-2+b1|9cd87d1b0c56f34f51bcbe8bdb55ebb45dd08ce6c0c6ff2dc77378bac3f64cc0|./usr/lib/x86_64-linux-gnu/libx265.so.199
libavcodec59|7:5.1.9-0+deb12u1|a1c6cfeefe7437ad3ff999d3dad39edb9cfd4d2068a944243fa4f313470b59b1|./usr/lib/x86_64-linux-gnu/libavcodec.so.59.37.100
libgtk-3-0|3.24.38-2~deb12u3|0ff7375c98b5a8d6aafc6096b21d9f7bae4ecb581d31fce5d37be18f55b489a2|./usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32
libpython3.11|3.11.2-6+deb12u8|63845d53d5f64d2362cfb6007ec175ad1c6044cebe60a1885eff76d2ce637c35|./usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0
libstdc++6|12.2.0-14+deb12u1|5cd3171216d4ab0fc911cfe9c35509bf2dd8f47761c43b7f6a4296701551a24d|./usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30
'

# pinned PACKAGE SHA256: prints the path of the .deb of PACKAGE in DIR/debs
# with those bytes, if there is one.
pinned() {
  ls "$debs"/"$1"_*.deb 2>/dev/null | while read -r f; do
    if [ "$(sha256sum "$f" | cut -d' ' -f1)" = "$2" ]; then echo "$f"; break; fi
  done
}

# fetch PACKAGE VERSION SHA256: prints the path of the checked .deb.
fetch() {
  file=$(pinned "$1" "$3")
  if [ -z "$file" ]; then
    (cd "$debs" && apt-get download "$1=$2" >"$debs/apt.log" 2>&1) || {
      cat "$debs/apt.log" >&2
      echo "cannot fetch $1 $2 (apt-get update first?)" >&2
      exit 1
    }
    # Found by its bytes: the newest file is not always the one just
    # fetched, as apt-get gives a download the archive's time.
    file=$(pinned "$1" "$3")
    if [ -z "$file" ]; then
      echo "$1 $2: not the pinned bytes" >&2
      exit 1
    fi
  fi
  echo "$file"
}

echo "$pairs" | while IFS='|' read -r name package old_version old_sum new_version new_sum path; do
  [ -n "$name" ] || continue
  old_deb=$(fetch "$package" "$old_version" "$old_sum")
  new_deb=$(fetch "$package" "$new_version" "$new_sum")
  mkdir -p "$dir/$name"
  dpkg-deb --fsys-tarfile "$old_deb" | tar -xO "$path" | head -c 262144 >"$dir/$name/OLD.BIN"
  dpkg-deb --fsys-tarfile "$new_deb" | tar -xO "$path" | head -c 262144 >"$dir/$name/NEW.BIN"
  echo "$package $old_version -> $new_version, ${path#./}" >"$dir/$name/WHAT"
done

long="$dir/libs-long"
mkdir -p "$long"
: >"$long/NEW.part"
echo "$long_parts" | while IFS='|' read -r package version sum path; do
  [ -n "$package" ] || continue
  deb=$(fetch "$package" "$version" "$sum")
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "$path" >>"$long/NEW.part"
done
mv "$long/NEW.part" "$long/NEW.BIN"
head -c 262144 "$long/NEW.BIN" >"$long/OLD.BIN"
echo "seven shared libraries of Debian 12 one after another, the old file their first 256 KiB" \
  >"$long/WHAT"
