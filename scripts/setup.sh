#!/usr/bin/env bash
# Prepares this machine. `setup.sh` (for the tests and the benchmark): the Debian packages in
# scripts/packages-run.txt and scripts/packages.txt, and static libpng and libdeflate for each
# MinGW-w64 target (Debian ships neither), each built from Debian's own source package into
# build/deps/<triple>/<library>/. `setup.sh run [PACKAGE...]` (for the run command): only what
# the Linux program and its parse service need, plus the packages named. Both make the sample
# media. On Debian 12 both take yt-dlp from bookworm-backports, that suite pinned to it alone
# (Debian 12's own yt-dlp is from 2023; site extractors age within months). Run as root on
# Debian 12 or 13. A run that finds everything in place only checks and returns.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=$root/build/deps
parts=$deps/apt/sourceparts
triples=(i686-w64-mingw32 x86_64-w64-mingw32)
# The MinGW libraries: name, Debian source package, the file its build installs.
mingw_libraries=("libpng libpng1.6 libpng.a" "libdeflate libdeflate libdeflate.a")
started=$SECONDS

log() { printf 'setup: %s\n' "$*"; }
die() {
  printf 'setup: error: %s\n' "$*" >&2
  exit 1
}

mkdir -p "$deps"
# One setup at a time; a second one waits instead of racing on apt and the build folders.
exec 9>"$deps/.setup.lock"
flock 9

# --- Debian packages -------------------------------------------------------------------------

purpose=test
extra=()
if [[ ${1:-} == run ]]; then
  purpose=run
  extra=("${@:2}")
elif (($# > 0)); then
  die "usage: $0 [run [PACKAGE...]]"
fi

lists=("$root/scripts/packages-run.txt")
[[ $purpose == run ]] || lists+=("$root/scripts/packages.txt")
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]\+/\n/g' "${lists[@]}" | sed '/^$/d')
packages+=("${extra[@]}")
# Some machines bring a Node.js with its own npm; Debian's npm would fight it.
command -v npm >/dev/null || packages+=(npm)
((${#packages[@]} > 0)) || die "the package lists name no packages"

# One dpkg-query for all packages; a name matches the native or the arch-independent package,
# name:arch that architecture only.
native=$(dpkg --print-architecture)
declare -A installed=()
while read -r name arch status; do
  [[ $status == installed ]] || continue
  installed[$name:$arch]=1
  [[ $arch != "$native" && $arch != all ]] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n')
missing=()
for p in "${packages[@]}"; do
  case $p in *:native | *:any | *:all) key=${p%:*} ;; *) key=$p ;; esac
  [[ -n ${installed[$key]:-} ]] || missing+=("$p")
done

# --- MinGW libraries: what is still to do -------------------------------------------------------

# A change to a build recipe rebuilds; otherwise the stamp beside the library says it is done.
recipe() {  # recipe LIBRARY: its build script and the part all of them share
  cat "$root/scripts/build-$1-mingw.sh" "$root/scripts/mingw-library.sh" | sha256sum | cut -c1-16
}
todo=()                    # "library triple" pairs to build
declare -A source_dir=()   # source package -> unpacked tree, once fetched
need_sources=()
[[ $purpose == run ]] && triples=()
for entry in "${mingw_libraries[@]}"; do
  read -r lib src file <<<"$entry"
  recipe=$(recipe "$lib")
  for t in "${triples[@]}"; do
    stamp=$deps/$t/$lib/.stamp
    if [[ -f $deps/$t/$lib/lib/$file && -f $stamp && $(head -n1 "$stamp") == "$recipe" ]]; then
      continue
    fi
    todo+=("$lib $t")
  done
  [[ " ${todo[*]} " == *" $lib "* ]] || continue
  fetched=$deps/src/$src/.fetched
  if [[ -f $fetched ]]; then
    { read -r name && read -r _; } <"$fetched" || true
    if [[ -n ${name:-} && -d $deps/src/$src/$name ]]; then
      source_dir[$src]=$deps/src/$src/$name
      continue
    fi
  fi
  need_sources+=("$src")
done
need_source=0
((${#need_sources[@]} == 0)) || need_source=1

# Builds a private sources folder: the system's own source files, plus deb-src entries derived
# from Debian's binary entries for this release (third-party repositories are left out), so
# one `apt-get update` serves both the package install and `apt-get source`.
make_source_parts() {
  local SRCLIST SRCPARTS LISTS codename f name
  eval "$(apt-config shell SRCLIST Dir::Etc::sourcelist/f SRCPARTS Dir::Etc::sourceparts/d \
    LISTS Dir::State::lists/d)"
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [[ -n $codename ]] || die "cannot tell this system's release codename from /etc/os-release"

  rm -rf "$parts"
  mkdir -p "$parts"
  local inputs=()
  [[ -f $SRCLIST ]] && inputs+=("$SRCLIST")
  for f in "$SRCPARTS"*; do
    name=${f##*/}
    # The same names apt itself reads from its parts folder.
    [[ -f $f && $name =~ ^[A-Za-z0-9_.-]+\.(list|sources)$ ]] || continue
    ln -s "$f" "$parts/$name"
    inputs+=("$f")
  done
  ((${#inputs[@]} > 0)) || die "no apt sources found"

  local program
  program=$(
    cat <<'AWK'
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function ours(suite) {
  return suite == codename || suite == codename "-updates" || suite == codename "-security" ||
         suite == codename "/updates"
}
# When apt has already fetched the release file, it must say the archive is Debian's.
function foreign(uri, suite,   base, f, i, line, names) {
  base = uri
  sub(/^[a-z+]+:\/\//, "", base); sub(/^[^\/@]*@/, "", base); sub(/\/+$/, "", base)
  base = base "/dists/" suite
  gsub(/\//, "_", base); base = lists "/" base
  split("InRelease Release", names, " ")
  for (i = 1; i <= 2; i++) {
    f = base "_" names[i]
    while ((getline line < f) > 0) {
      if (line ~ /^Origin:/) { close(f); return trim(substr(line, 8)) != "Debian" }
    }
    close(f)
  }
  return 0
}
function record(type, uri, suite, comps, signed, trusted,   key, n, i, c) {
  key = uri SUBSEP suite
  if (type == "deb-src") { has_src[key] = 1; return }
  if (type != "deb" || !ours(suite)) return
  if (!(key in components)) { order[++count] = key; components[key] = ""; signed_by[key] = signed; trust[key] = trusted }
  n = split(comps, c, /[ \t]+/)
  for (i = 1; i <= n; i++)
    if (c[i] != "" && index(" " components[key] " ", " " c[i] " ") == 0)
      components[key] = trim(components[key] " " c[i])
}
function flush(   nt, nu, ns, t, u, s, i, j, k) {
  if (nfield && tolower(field["enabled"]) != "no") {
    nt = split(field["types"], t, /[ \t\n]+/); nu = split(field["uris"], u, /[ \t\n]+/)
    ns = split(field["suites"], s, /[ \t\n]+/)
    for (i = 1; i <= nt; i++) for (j = 1; j <= nu; j++) for (k = 1; k <= ns; k++)
      if (t[i] != "" && u[j] != "" && s[k] != "")
        record(t[i], u[j], s[k], field["components"], field["signed-by"], field["trusted"])
  }
  delete field; nfield = 0; current = ""
}
FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
deb822 {
  if ($0 ~ /^#/) next
  if ($0 ~ /^[ \t]*$/) { flush(); next }
  if ($0 ~ /^[ \t]/) { if (current != "") field[current] = field[current] "\n" $0; next }
  p = index($0, ":"); if (!p) next
  current = tolower(trim(substr($0, 1, p - 1))); field[current] = trim(substr($0, p + 1)); nfield++
  next
}
{
  line = $0; sub(/#.*/, "", line)
  opts = ""
  if (match(line, /\[[^]]*\]/)) { opts = substr(line, RSTART + 1, RLENGTH - 2); line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH) }
  n = split(trim(line), w, /[ \t]+/)
  if (n < 3) next
  signed = ""; trusted = ""
  no = split(opts, o, /[ \t]+/)
  for (i = 1; i <= no; i++) {
    if (o[i] ~ /^signed-by=/) signed = substr(o[i], 11)
    if (o[i] ~ /^trusted=/) trusted = substr(o[i], 9)
  }
  comps = ""; for (i = 4; i <= n; i++) comps = comps " " w[i]
  record(w[1], w[2], w[3], comps, signed, trusted)
}
END {
  flush()
  for (i = 1; i <= count; i++) {
    key = order[i]
    if (key in has_src) continue
    split(key, ks, SUBSEP)
    if (foreign(ks[1], ks[2])) continue
    printf "%sTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", (printed++ ? "\n" : ""), ks[1], ks[2], components[key]
    if (signed_by[key] != "") printf "Signed-By: %s\n", signed_by[key]
    if (trust[key] != "") printf "Trusted: %s\n", trust[key]
  }
}
AWK
  )
  awk -v codename="$codename" -v lists="${LISTS%/}" "$program" "${inputs[@]}" \
    >"$parts/quorvel-deb-src.sources.new"
  if [[ -s $parts/quorvel-deb-src.sources.new ]]; then
    mv "$parts/quorvel-deb-src.sources.new" "$parts/quorvel-deb-src.sources"
  else
    rm -f "$parts/quorvel-deb-src.sources.new"
  fi
}

# --- yt-dlp from bookworm-backports on Debian 12 ------------------------------------------------

# The oldest yt-dlp the service is known to extract current sites with: Debian 13's, which
# bookworm-backports carries too.
ytdlp_wanted=2025.04.30
backports_list=/etc/apt/sources.list.d/quorvel-bookworm-backports.sources
backports_pin=/etc/apt/preferences.d/quorvel-yt-dlp-from-backports
need_backports_update=0

# The backports suite on the mirror this system already takes bookworm from (Debian's own
# entry, not a third party's), signed by Debian's archive keys.
backports_source() {
  local uri
  uri=$(apt-get indextargets --format '$(RELEASE) $(ORIGIN) $(REPO_URI)' 'Created-By: Packages' |
    awk '$1 == "bookworm" && $2 == "Debian" { print $3; exit }')
  [[ -n $uri ]] || uri=$(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' \
    'Created-By: Packages' | awk '$1 == "bookworm" { print $2; exit }')
  [[ -n $uri ]] || die "no bookworm entry in this system's apt sources to take bookworm-backports from"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n' "$uri"
  [[ ! -f /usr/share/keyrings/debian-archive-keyring.gpg ]] ||
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
}

# yt-dlp alone comes from backports; everything else there keeps the archive's own low
# priority, so only what is asked for by name is taken from it.
backports_preferences() {
  cat <<'PIN'
Package: yt-dlp
Pin: release n=bookworm-backports
Pin-Priority: 500

Package: *
Pin: release n=bookworm-backports
Pin-Priority: 100
PIN
}

# Writes FILE with the given text when it differs; says whether it did.
write_if_changed() {
  local file=$1 text=$2
  [[ -f $file && $(cat "$file") == "$text" ]] && return 1
  ((EUID == 0)) || die "yt-dlp must come from bookworm-backports; run as root: sudo $0"
  printf '%s\n' "$text" >"$file"
  log "wrote $file"
}

if [[ $(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}") == bookworm ]]; then
  # A bookworm-backports entry of the system's own needs no second one.
  if ! apt-get indextargets --no-release-info --format '$(RELEASE)' | grep -qx bookworm-backports ||
    [[ -f $backports_list ]]; then
    if write_if_changed "$backports_list" "$(backports_source)"; then need_backports_update=1; fi
  fi
  write_if_changed "$backports_pin" "$(backports_preferences)" || true
  installed_ytdlp=$(dpkg-query -W -f='${db:Status-Status} ${Version}' yt-dlp 2>/dev/null || true)
  if [[ $installed_ytdlp != "installed "* ]] ||
    dpkg --compare-versions "${installed_ytdlp#installed }" lt "$ytdlp_wanted"; then
    [[ " ${missing[*]} " == *" yt-dlp "* ]] || missing+=(yt-dlp)
    # The backports index may be there already (a run stopped after the update).
    apt-cache policy yt-dlp | grep -q ' bookworm-backports/' || need_backports_update=1
  fi
fi

apt_parts=()
need_update=$need_backports_update
((${#missing[@]} == 0)) || need_update=1
if ((need_source)); then
  make_source_parts
  apt_parts=(-o "Dir::Etc::SourceParts=$parts")
  # Source indexes fetched by an earlier run may still be there.
  for src in "${need_sources[@]}"; do
    if ((!need_update)) &&
      ! apt-get -qq "${apt_parts[@]}" --print-uris source "$src" >/dev/null 2>&1; then
      need_update=1
    fi
  done
fi

((${#missing[@]} == 0)) || log "missing packages: ${missing[*]}"
if ((need_update)) && ((EUID != 0)); then
  die "packages or package indexes are missing; run as root: sudo $0"
fi

# --- apt: one update, one install --------------------------------------------------------------

if ((${#missing[@]} > 0)); then
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    case $arch in "$native" | all | any | native) continue ;; esac
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      log "adding architecture $arch"
      dpkg --add-architecture "$arch"
    fi
  done
fi

if ((need_update)); then
  log "apt-get update"
  apt-get update -q "${apt_parts[@]}"
fi

if ((${#missing[@]} > 0)); then
  log "installing packages"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${packages[@]}"
fi
if [[ -f $backports_pin ]] && [[ " ${packages[*]} " == *" yt-dlp "* ]]; then
  ytdlp_version=$(dpkg-query -W -f='${Version}' yt-dlp)
  dpkg --compare-versions "$ytdlp_version" ge "$ytdlp_wanted" ||
    die "yt-dlp $ytdlp_version is installed, not $ytdlp_wanted or newer from bookworm-backports"
fi

# --- MinGW libraries -------------------------------------------------------------------------

# Newest version in the source indexes first; an older one when a mirror lacks its files
# (seen here: a security update's .dsc missing from the mirror while its index lists it).
fetch_source() {  # fetch_source SOURCE_PACKAGE
  local src=$1 versions v dir
  mapfile -t versions < <(apt-cache "${apt_parts[@]}" showsrc --only-source "$src" 2>/dev/null |
    sed -n 's/^Version: *//p' | sort -Vru)
  ((${#versions[@]} > 0)) ||
    die "no $src source package in the apt indexes (are Debian's apt sources configured?)"
  for v in "${versions[@]}"; do
    log "fetching Debian's $src $v source"
    rm -rf "$deps/src/$src"
    mkdir -p "$deps/src/$src"
    # apt checks the files against the signed source index; as root the download needs no
    # sandbox user (_apt could not write into this folder anyway).
    if (cd "$deps/src/$src" && apt-get -q "${apt_parts[@]}" -o APT::Sandbox::User=root \
      source "$src=$v"); then
      dir=$(find "$deps/src/$src" -mindepth 1 -maxdepth 1 -type d -name "$src-*" | head -n1)
      if [[ -n $dir && -d $dir ]]; then
        [[ $v == "${versions[0]}" ]] || log "note: using $src $v; ${versions[0]} could not be fetched"
        printf '%s\n%s\n' "$(basename "$dir")" "$v" >"$deps/src/$src/.fetched"
        source_dir[$src]=$dir
        return 0
      fi
    fi
  done
  die "could not fetch any $src source version (${versions[*]})"
}

for src in "${need_sources[@]}"; do
  fetch_source "$src"
done

for job in "${todo[@]}"; do
  read -r lib t <<<"$job"
  for entry in "${mingw_libraries[@]}"; do
    read -r name src _ <<<"$entry"
    [[ $name == "$lib" ]] && break
  done
  log "building static $lib for $t"
  "$root/scripts/build-$lib-mingw.sh" "${source_dir[$src]}" "$t" "$deps/$t/$lib" "$deps/build/$lib-$t"
  printf '%s\n%s %s\n' "$(recipe "$lib")" "$src" \
    "$(sed -n 2p "$deps/src/$src/.fetched")" >"$deps/$t/$lib/.stamp"
done

# --- assets made on this machine ---------------------------------------------------------------

if [[ -x $root/scripts/make-sample-clip.sh ]]; then
  "$root/scripts/make-sample-clip.sh"
fi
"$root/scripts/install-web-parts.sh"

log "ready ($((SECONDS - started)) s)"
