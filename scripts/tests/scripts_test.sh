#!/usr/bin/env bash
# The build and run scripts' own rules, each case a CTest test:
#   scripts_test.sh CASE BUILD_DIR BIN_DIR
# BUILD_DIR is the configured build folder the tests run in, BIN_DIR where its programs are.
set -uo pipefail
case_name=$1 build=$2 bin=$3
# The case's own limit, CTest's time-out for it. What a case waits for it waits for until shortly
# before that, however busy the machine, and then fails naming it rather than being cut off.
limit=${SCRIPTS_TEST_TIMEOUT:-120}
give_up=$((limit - 10))
cd "$(dirname "$0")/../.."
source scripts/build-config.sh
work=$(mktemp -d)
trap 'end_standins; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# What the build's progress says for what Ninja printed: "up to date" only when Ninja said it had no
# work; nothing of the kind for a build that failed before its first step.
progress_says_what_ninja_said() {
  local -a inputs=(
    $'ninja: error: unknown target \'orvalis_utill\''
    $'ninja: error: loading \'build.ninja\': No such file or directory'
    $'ninja: no work to do.'
    $'[0/1] Re-checking globbed directories...\nninja: no work to do.'
    $'[1/2] Building CXX object a.o\n[2/2] Linking CXX executable a'
  )
  local -a expected=(
    ''
    ''
    '    up to date: nothing to build'
    '    up to date: nothing to build'
    $'    building\n    1 of 2 steps (50%)\n    2 of 2 steps (100%)'
  )
  local i said
  for i in "${!inputs[@]}"; do
    said=$(printf '%s\n' "${inputs[$i]}" | build_progress "$work/log" "    building")
    [ "$said" = "${expected[$i]}" ] || fail "build_progress on <${inputs[$i]}> said <$said>, not <${expected[$i]}>"
    cmp -s "$work/log" <(printf '%s\n' "${inputs[$i]}") || fail "build_progress's log of <${inputs[$i]}> is not what Ninja said"
  done
}

# scripts/run refuses a model the simulator does not have before it configures or builds anything,
# naming a command that lists them; it takes what the simulator takes (here: what the tool that
# prepares the device root for it takes). Run without a display, where a known model goes on to the
# display's message and stops there.
run_checks_the_model_before_building() {
  local model rc out known
  for model in 99 0 27 1 25 025 KM-0434-301 KM-0434-30 KM-0434-3011 KV-0217-2 KV-0217-201 KV-0217 km-0434-301 foo; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ORVALIS_BUILD_DIR="$work/build" \
      scripts/run --model "$model" 2>&1)
    rc=$?
    "$bin/prepare_device_root" --root "$work/root" --sim-dir "$work/sim" --model "$model" >/dev/null 2>&1
    known=$?
    if [ "$known" = 0 ]; then
      [ "$rc" = 1 ] && [[ $out == *"there is no display"* ]] || fail "scripts/run refused the model $model ($rc): $out"
    else
      [ "$rc" = 2 ] && [[ $out == *"there is no module model $model"*"scripts/run --list-models lists them"* ]] ||
        fail "scripts/run took the model $model ($rc): $out"
    fi
    [ ! -e "$work/build" ] || fail "scripts/run --model $model configured or built"
  done
  # The command it names works as typed, and lists the simulator's rows and part numbers, marking the
  # models simulated without --model (the README's KM-0434-301, and KM-0434-002 with --older).
  diff <(scripts/run --list-models) <("$bin/korasim" --list-models | awk '{
      mark = $2 == "KM-0434-301" ? "  (the default)" : $2 == "KM-0434-002" ? "  (the default with --older)" : ""
      printf "%2d  %s%s\n", $1, $2, mark }') ||
    fail "scripts/run --list-models differs from korasim's table with the defaults marked"
}

# The no-work check fails on a build that has work and on one that fails (an unknown target), and
# passes once a package-like custom command (files copied, the outputs named) is up to date.
no_work_check_fails_on_work_and_on_errors() {
  local project="$work/project"
  mkdir -p "$project"
  echo one >"$project/input.txt"
  cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(no_work LANGUAGES NONE)
set(package "${CMAKE_BINARY_DIR}/Some Package")
add_custom_command(OUTPUT "${package}/input.txt"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${package}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${package}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/input.txt" "${package}/input.txt"
  DEPENDS "${CMAKE_SOURCE_DIR}/input.txt" VERBATIM)
add_custom_target(package ALL DEPENDS "${package}/input.txt")
CMAKE
  cmake -S "$project" -B "$project/build" -G Ninja >/dev/null || { fail "the small project does not configure"; return; }
  build_has_no_work "$project/build" all >/dev/null && fail "the first build passed for one without work"
  build_has_no_work "$project/build" all >/dev/null || fail "a second build of all had work"
  build_has_no_work "$project/build" package >/dev/null || fail "a second build of the package had work"
  build_has_no_work "$project/build" package no_such_target >/dev/null && fail "a build of an unknown target passed"
  touch -d '+2 seconds' "$project/input.txt"
  build_has_no_work "$project/build" all >/dev/null && fail "a build after a change passed for one without work"
}

# Every target the run command builds, whichever its options, is a target of this build.
run_targets_are_targets_of_the_build() {
  local targets target
  targets=$(ninja -C "$build" -t targets all 2>/dev/null) || { fail "ninja cannot list the targets of $build"; return; }
  for target in $(every_run_target); do
    grep -qx "$target: phony" <<<"$targets" || fail "the run command's target $target is not a target of this build"
  done
  [ "$(run_targets --older --desktop --no-sim | tr '\n' ' ')" = "orvalisce-v4 prepare_device_root autorun-mips orvalis_util interfac " ] ||
    fail "run_targets --older --desktop --no-sim: $(run_targets --older --desktop --no-sim | tr '\n' ' ')"
}

# Stand-ins for every program that installs or builds, first on PATH: each records its call in
# $work/called and fails, so that a script which goes on to its work is caught at its first step
# and stops there, long before an hour's run.
stubs="$work/stubs"
mkdir -p "$stubs"
for program in apt-get apt dpkg-query sudo locale-gen cmake ctest ninja clang clang++; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$work/called" >"$stubs/$program"
  chmod +x "$stubs/$program"
done
# run_recorded COMMAND...: runs it with the stand-ins and with its build folders in the work folder;
# sets out (what it said) and rc.
run_recorded() {
  rm -rf "$work/called" "$work/build" "$work/fuzz"
  out=$(PATH="$stubs:$PATH" ORVALIS_BUILD_DIR="$work/build" ORVALIS_FUZZ_BUILD_DIR="$work/fuzz" timeout "$(time_left)" "$@" 2>&1)
  rc=$?
}
# nothing_installed_or_built WHAT: fails when the last run_recorded called a stand-in or made a
# build folder.
nothing_installed_or_built() {
  [ ! -e "$work/called" ] || fail "$1 went on to install or build: $(tr '\n' ';' <"$work/called")"
  [ ! -e "$work/build" ] && [ ! -e "$work/fuzz" ] || fail "$1 made a build folder"
}
# The ORVALIS_ variables SCRIPT reads: those it expands, less the build scripts' own arrays.
variables_read() {
  grep -oE '\$\{?ORVALIS_[A-Z_]+' "$1" | grep -oE 'ORVALIS_[A-Z_]+' | sort -u |
    grep -vxF -f <(grep -ohE '^ORVALIS_[A-Z_]+=' scripts/deps.sh scripts/build-config.sh | tr -d '=')
}

# The run, test and fuzz commands say on --help (and -h) what they do, how long it takes (the run
# command: its first build) and every variable they read, and do nothing else.
commands_say_what_they_do_on_help() {
  local script option variables variable
  for script in run test fuzz; do
    variables=$(variables_read "scripts/$script")
    [ -n "$variables" ] || fail "found no variable that scripts/$script reads"
    for option in --help -h; do
      run_recorded "scripts/$script" "$option"
      [ "$rc" = 0 ] || fail "scripts/$script $option exited $rc: $out"
      [[ $out == *minutes* ]] || fail "scripts/$script $option does not say how long it takes: $out"
      for variable in $variables; do
        [[ $out == *"$variable"* ]] || fail "scripts/$script $option does not name $variable, which it reads"
      done
      nothing_installed_or_built "scripts/$script $option"
    done
  done
  # The compile check's launcher is no command of its own: asked for help, it says what it is and who
  # runs it, and runs nothing (a compiler is its first word otherwise).
  for option in --help -h; do
    run_recorded scripts/compile-alone "$option"
    [ "$rc" = 0 ] && [[ $out == *"compile-alone <compiler>"*"scripts/test"* ]] ||
      fail "scripts/compile-alone $option exited $rc: $out"
  done
  # The help is the same from any folder: the commands read their own files where they lie.
  for script in run test fuzz compile-alone; do
    out=$(cd scripts && PATH="$stubs:$PATH" timeout "$(time_left)" "./$script" --help 2>&1)
    [ "$out" = "$(PATH="$stubs:$PATH" timeout "$(time_left)" "scripts/$script" --help 2>&1)" ] && [ -n "$out" ] ||
      fail "./$script --help from within scripts/ says: $out"
  done
}

# An argument that the run, test and fuzz commands do not take is refused at once, naming it, before
# anything is installed or built: the run command's model list too, which lists and ends, refuses a
# word beside it. Without arguments (as .ci/run calls the test and fuzz commands, and on a display
# for the run command) they go on to their work.
commands_refuse_what_they_do_not_take() {
  local script i
  # Each call's words, and the word it is refused for.
  local -a calls=(--quik --bogus -x quick "--quik --help") refused=(--quik --bogus -x quick --quik)
  local -a run_calls=("--list-models extra" "--list-models --bogus" "--no-sim --list-models quick")
  local -a run_refused=(extra --bogus quick)
  local -a on_display=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:standin)
  for script in test fuzz run; do
    local -a script_calls=("${calls[@]}") script_refused=("${refused[@]}")
    if [ "$script" = run ]; then
      script_calls+=("${run_calls[@]}")
      script_refused+=("${run_refused[@]}")
    fi
    for i in "${!script_calls[@]}"; do
      # shellcheck disable=SC2086 # each entry is the words of one call
      run_recorded "${on_display[@]}" "scripts/$script" ${script_calls[$i]}
      [ "$rc" = 2 ] && [[ $out == "scripts/$script: "*"${script_refused[$i]} (see scripts/$script --help)" ]] ||
        fail "scripts/$script ${script_calls[$i]} was not refused for ${script_refused[$i]} ($rc): $out"
      nothing_installed_or_built "scripts/$script ${script_calls[$i]}"
    done
    run_recorded "${on_display[@]}" "scripts/$script"
    [ -s "$work/called" ] || fail "scripts/$script without arguments did not go on to its work ($rc): $out"
  done
}

# The run command's usage names, in each of its forms (the handheld alone, and the utility with or
# beside it), every option that the run takes besides the form's own.
run_usage_names_every_option_of_each_form() {
  local options option form forms
  options=$(sed -nE 's/^ +(--[a-z-]+)\) .*/\1/p' scripts/run | grep -vxE -- '--desktop|--both|--list-models')
  [ -n "$options" ] || { fail "found no option that scripts/run takes"; return; }
  forms=$(scripts/run --help | grep -E '^ +scripts/run' | grep -v -- '--list-models')
  [ "$(wc -l <<<"$forms")" = 2 ] || fail "scripts/run --help has not two forms: $forms"
  while IFS= read -r form; do
    for option in $options; do
      [[ $form == *"[$option"[]\ ]* ]] || fail "scripts/run's form <$form> does not name $option, which the run takes"
    done
  done <<<"$forms"
}

# A device root that cannot be a folder (a file, a link to one or to nothing, a path below a file) is
# refused at once, named, before anything is installed or built; one that is a folder, or can be
# made one, goes on to the work.
run_refuses_a_root_that_is_not_a_folder() {
  local roots="$work/roots" i
  mkdir -p "$roots/folder"
  : >"$roots/file"
  ln -s file "$roots/link to file"
  ln -s nowhere "$roots/dangling"
  local -a given=("$roots/file" "$roots/file/below" "$roots/link to file" "$roots/dangling" file)
  local -a said=("the device root $roots/file is not a folder"
                 "the device root $roots/file/below cannot be made: $roots/file is not a folder"
                 "the device root $roots/link to file is not a folder"
                 "the device root $roots/dangling is not a folder"
                 "the device root $roots/file is not a folder")
  for i in "${!given[@]}"; do
    run_recorded env -C "$roots" -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:standin "$PWD/scripts/run" --root "${given[$i]}"
    [ "$rc" = 2 ] && [ "$out" = "scripts/run: ${said[$i]} (see scripts/run --help)" ] ||
      fail "scripts/run --root ${given[$i]} was not refused as <${said[$i]}> ($rc): $out"
    nothing_installed_or_built "scripts/run --root ${given[$i]}"
  done
  local folder
  for folder in "$roots/folder" "$roots/folder/new/deeper" "$roots/new"; do
    run_recorded env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:standin scripts/run --root "$folder"
    [ -s "$work/called" ] || fail "scripts/run --root $folder did not go on to its work ($rc): $out"
  done
  [ ! -e "$roots/new" ] || fail "scripts/run made the device root before it installed and built"
}

# Without a display, the run command's hint works on a fresh machine: where xvfb-run is missing it
# says how to install it (with sudo when not root) before naming it; where it is there, it names it
# alone. Nothing is installed or built either way.
run_without_display_says_how_to_get_xvfb_run() {
  local bare="$work/path" dir i
  # The PATH's programs less xvfb-run, each name as the PATH finds it first.
  mkdir -p "$bare" "$work/xvfb" "$work/root-user" "$work/other-user"
  local -a dirs
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    [ -d "$dir" ] && ln -s -t "$bare" "$dir"/* 2>/dev/null
  done
  rm -f "$bare/xvfb-run"
  printf '#!/bin/sh\nexit 0\n' >"$work/xvfb/xvfb-run"
  printf '#!/bin/sh\necho 0\n' >"$work/root-user/id"
  printf '#!/bin/sh\necho 1000\n' >"$work/other-user/id"
  chmod +x "$work/xvfb/xvfb-run" "$work/root-user/id" "$work/other-user/id"
  local install='apt-get update && apt-get install -y xvfb xauth'
  local -a paths=("$work/root-user:$bare" "$work/other-user:$bare" "$work/other-user:$work/xvfb:$bare")
  local -a said=("$install"$'\nthen:\n  xvfb-run -a scripts/run --no-sim'
                 "sudo apt-get update && sudo apt-get install -y xvfb xauth"$'\nthen:\n  xvfb-run -a scripts/run --no-sim'
                 $'for example:\n  xvfb-run -a scripts/run --no-sim')
  local -a unsaid=(sudo "$install" apt-get)
  for i in "${!paths[@]}"; do
    run_recorded env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$stubs:${paths[$i]}" scripts/run --no-sim
    [ "$rc" = 1 ] && [[ $out == *"there is no display"*"${said[$i]}"* ]] && [[ $out != *"${unsaid[$i]}"* ]] ||
      fail "without a display and with PATH ${paths[$i]}, scripts/run said ($rc): $out"
    nothing_installed_or_built "scripts/run without a display"
  done
}

# Configuring refuses a test file that no test program compiles, naming it, wherever it lies in a
# tests/ folder: beside files that a folder's glob takes, below them where the glob does not look,
# beside a list of sources, in a folder without a CMakeLists.txt. A file added after configuring is
# refused by the next build, and once it is in a program the build goes on. Files outside tests/
# folders, under fuzz/ and in the build folder are none of its business. A small tree on the real
# cmake/orvalis.cmake, with the helpers that the top-level CMakeLists.txt gives it.
a_test_file_in_no_program_is_refused() {
  local tree="$work/tree" file out
  mkdir -p "$tree/globbed/tests" "$tree/listed/tests" "$tree/listed/src" "$tree/fuzz/tests"
  cat >"$tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(test_files LANGUAGES CXX)
set(ORVALIS_GUI ON)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)
include($PWD/cmake/orvalis.cmake)
add_library(platform_test_support INTERFACE)
add_subdirectory(globbed)
add_subdirectory(listed)
orvalis_check_test_files()
CMAKE
  echo 'orvalis_glob_tests(PREFIX globbed LIBS)' >"$tree/globbed/CMakeLists.txt"
  echo 'orvalis_add_test(NAME listed_tests SOURCES tests/listed_test.cpp LIBS)' >"$tree/listed/CMakeLists.txt"
  for file in globbed/tests/one_test.cpp globbed/tests/two_test.cpp globbed/tests/shared_fixture.cpp \
              listed/tests/listed_test.cpp listed/tests/peer_program.cpp listed/src/parser_test.cpp \
              fuzz/tests/reader_test.cpp; do
    : >"$tree/$file"
  done
  out=$(cmake -S "$tree" -B "$tree/build" -G Ninja 2>&1) || { fail "the tree whose test files are all in programs was refused: $out"; return; }
  local -a strays=(listed/tests/new_test.cpp globbed/tests/deeper/older_test.cpp other/tests/lone_test.cpp)
  for file in "${strays[@]}" build/tests/copy_test.cpp; do
    mkdir -p "$(dirname "$tree/$file")"
    : >"$tree/$file"
  done
  out=$(ninja -C "$tree/build" build.ninja 2>&1) && fail "the build went on with test files in no program: $out"
  for file in "${strays[@]}"; do
    [[ $out == *"not in any test program"*"    $file ("* ]] || fail "the build's refusal does not name $file: $out"
  done
  for file in build/tests/copy_test.cpp fuzz/tests/reader_test.cpp listed/src/parser_test.cpp \
              globbed/tests/one_test.cpp listed/tests/listed_test.cpp; do
    [[ $out != *"$file"* ]] || fail "the refusal names $file: $out"
  done
  # Put in a program, or taken away, they no longer stop the build.
  echo 'orvalis_add_test(NAME listed_tests SOURCES tests/listed_test.cpp tests/new_test.cpp LIBS)' >"$tree/listed/CMakeLists.txt"
  rm -r "$tree/globbed/tests/deeper" "$tree/other"
  out=$(ninja -C "$tree/build" build.ninja 2>&1) || fail "the build still refuses once every test file is in a program: $out"
}

# What the hint without a display names, from the folder it was given in, as the words that pasting
# its line there gives: sets words.
hint_words() {
  local line
  line=$(sed -n "s/^  \($1 .*\)/\1/p" <<<"$out" | head -n 1)
  [[ $line != *" " ]] || fail "the hint's line <$line> ends with a space"
  words=()
  eval "words=($line)"
}

# The run command's hint without a display is the command as the user typed it, in the folder they
# typed it in: its path as they gave it and every argument quoted, so that its lines pasted there
# reach the same arguments. A Wayland display alone is no display for the programs (they show their
# windows on X, and Qt's Wayland platform is not installed): it is told at once, as a missing one is;
# beside an X display it stops nothing.
run_hint_without_display_pastes_back() {
  local folder="$work/elsewhere/folder" typed display prefix n i
  local -a words shown given
  mkdir -p "$folder"
  typed=$(realpath --relative-to="$folder" scripts/run)
  local -a displays=(-u\ WAYLAND_DISPLAY WAYLAND_DISPLAY=wayland-0)
  local -a arguments=(--no-sim --root "my root" --model "KM-0434-301" --scale 1)
  for display in "${displays[@]}"; do
    for n in 0 ${#arguments[@]}; do
      given=("${arguments[@]:0:n}")
      # shellcheck disable=SC2086 # the display's words
      run_recorded env -C "$folder" -u DISPLAY -u QT_QPA_PLATFORM $display "$typed" "${given[@]}"
      [ "$rc" = 1 ] && [[ $out == "scripts/run: there is no display"* ]] ||
        fail "scripts/run ${given[*]} with $display and without DISPLAY was not refused at once ($rc): $out"
      [[ $display != WAYLAND_DISPLAY=* ]] || [[ $out == *"WAYLAND_DISPLAY (wayland-0) is no display"* ]] ||
        fail "scripts/run with WAYLAND_DISPLAY alone does not say why it is no display: $out"
      nothing_installed_or_built "scripts/run with $display and without DISPLAY"
      for prefix in "xvfb-run -a" "QT_QPA_PLATFORM=offscreen"; do
        hint_words "$prefix"
        read -ra shown <<<"$prefix"
        i=${#shown[@]}
        [ "${words[*]:0:i}" = "${shown[*]}" ] && (cd "$folder" && [ "${words[i]}" -ef "$OLDPWD/scripts/run" ]) &&
          [ "$(printf '<%s>' "${words[@]:i+1}")" = "$(printf '<%s>' "${given[@]}")" ] ||
          fail "the hint's <$prefix> line pasted in $folder gives $(printf '<%s>' "${words[@]}"), not $typed $(printf '<%s>' "${given[@]}"): $out"
      done
    done
  done
  run_recorded env -u QT_QPA_PLATFORM DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 scripts/run --no-sim
  [ -s "$work/called" ] || fail "scripts/run with an X display beside a Wayland one did not go on to its work ($rc): $out"
}

# Stand-ins for what scripts/run installs, builds and starts, in $work/build/release/bin, beside the
# build's own simulator. The installation and the build have nothing to do; the device root's
# preparation writes the simulator's arguments only: two resistance standards that SIGUSR1 swaps
# with --standard, else a module with nothing on its connector. Two builds in one build folder at
# once, or two preparations of one device root, fail as the real ones can ("cannot write"); where
# the build folder holds the pipe ".standin-build-hold" (the device root ".standin-prepare-hold"),
# the build (the preparation) takes a line from it first and removes it, so that a case holds the
# first one there while it looks at a second. The utility is one per desktop folder: a later start on
# it ends at once, having handed over; the one that runs starts the handheld program as Device >
# Launch does and runs until a line comes on the desktop folder's "close". The handheld program is
# one per device root, and its TERMINATEOV3 ends the ones there, as the real ones are; asked to end
# (SIGTERM, or SIGHUP as a closed terminal asks) it ends with 0, and notes in ".standin-ended"
# whether its module (the simulator that publishes COM1 there) still ran then. Where the device
# root holds ".standin-storing" it is storing a calibration that never ends: asked to end, it notes
# that in ".standin-asked" and runs on until it is killed.
make_standins() {
  local standin="$work/build/release/bin" done_stubs="$work/done-stubs"
  mkdir -p "$standin" "$done_stubs" "$work/tmp"
  cat >"$done_stubs/cmake" <<'STANDIN'
#!/bin/bash
[ "${1:-}" = --build ] || exit 0
folder=$2
mkdir "$folder/.standin-building" 2>/dev/null || { echo "ninja: error: cannot write $folder/build.ninja: another build writes it"; exit 1; }
if [ -p "$folder/.standin-build-hold" ]; then
  read -r _ <"$folder/.standin-build-hold"
  rm "$folder/.standin-build-hold"
fi
echo "ninja: no work to do."
rmdir "$folder/.standin-building"
STANDIN
  printf '#!/bin/sh\nfor p; do case "$p" in -*) ;; *) echo "$p install ok installed" ;; esac; done\n' >"$done_stubs/dpkg-query"
  printf '#!/bin/sh\necho de_DE.utf8\n' >"$done_stubs/locale"
  cat >"$standin/prepare_device_root" <<'STANDIN'
#!/bin/bash
root= sim_dir= standard=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --sim-dir) sim_dir=$2; shift 2 ;;
    --standard) standard=1; shift ;;
    *) shift ;;
  esac
done
mkdir "$root/.standin-preparing" 2>/dev/null ||
  { echo "prepare_device_root: cannot write the user list under $root: another preparation writes it" >&2; exit 1; }
if [ -p "$root/.standin-prepare-hold" ]; then
  read -r _ <"$root/.standin-prepare-hold"
  rm "$root/.standin-prepare-hold"
fi
mkdir -p "$sim_dir" || exit 1
if [ "$standard" = 1 ]; then
  printf '%s\n' --connector "standard A" --signal 0=ohms:100 --swap-connector "standard B" --swap-signal 0=ohms:200
fi >"$sim_dir/korasim.args"
rmdir "$root/.standin-preparing"
STANDIN
  touch "$standin/autorun" "$standin/libinterfac.so"
  cat >"$standin/orvalisce" <<'STANDIN'
#!/bin/bash
running="$ORVALIS_DEVICE_ROOT/.standin-handhelds"
mkdir -p "$running"
if [ "${1:-}" = TERMINATEOV3 ]; then
  for pid in "$running"/*; do kill -TERM "${pid##*/}" 2>/dev/null; done
  exit 0
fi
exec 8>>"$running.lock"
flock -n 8 || exit 0
module_runs() {
  local pid name stat
  read -r _ _ pid _ 2>/dev/null <"$ORVALIS_DEVICE_ROOT/dev/.COM1.korasim" &&
    read -r name 2>/dev/null <"/proc/$pid/comm" && [ "$name" = korasim ] &&
    read -r stat 2>/dev/null <"/proc/$pid/stat" && [[ ${stat##*) } != [ZXx]* ]]
}
# Asked to end, it ends as the real one does, with 0.
end() {
  if module_runs; then echo "$$ with its module"; else echo "$$ without its module"; fi >>"$ORVALIS_DEVICE_ROOT/.standin-ended"
  exit 0
}
if [ -e "$ORVALIS_DEVICE_ROOT/.standin-storing" ]; then
  trap ': >"$ORVALIS_DEVICE_ROOT/.standin-asked"' TERM HUP INT
else
  trap end TERM HUP INT
fi
# It waits as itself (the run finds a handheld by its name), on a pipe that nobody writes to.
mkfifo "$running.$$.pipe" && exec 3<>"$running.$$.pipe" && rm "$running.$$.pipe" || exit 1
# Found (and so asked to end) only once it acts on the request as the real one does, and from then on
# starts no process: a signal to its process group would end that one, and with it the stand-in.
: >"$running/$$"
while :; do read -r _ <&3; done
STANDIN
  cat >"$standin/orvalis_util" <<'STANDIN'
#!/bin/bash
exec 8>>"$ORVALIS_DESKTOP_ROOT/.standin-utility.lock"
flock -n 8 || exit 0
"$(dirname "$0")/orvalisce" >/dev/null 2>&1 8>&- &
# What becomes of it is the run's to say, not this shell's.
disown
echo "$$" >"$ORVALIS_DESKTOP_ROOT/.standin-utility.pid"
read -r _ <"$ORVALIS_DESKTOP_ROOT/close"
STANDIN
  chmod +x "$done_stubs"/* "$standin"/*
  ln -s "$bin/korasim" "$standin/korasim"
  # scripts/run with the stand-ins, on a display that only they use, its own files in $work/tmp.
  standin_run=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:standin PATH="$done_stubs:$stubs:$PATH"
               ORVALIS_BUILD_DIR="$work/build" TMPDIR="$work/tmp")
}
# desktop_run DESKTOP ARGS...: scripts/run --desktop on the desktop folder DESKTOP with the stand-ins.
desktop_run() {
  "${standin_run[@]}" ORVALIS_DESKTOP_ROOT="$1" timeout "$(time_left)" scripts/run --desktop --no-sim "${@:2}"
}
# The cases look at processes many times a second while they wait, with the shell's own reads: a
# process started for each look costs more processor time than the programs under test use.
# Whether the process runs (a zombie has ended).
runs() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" && [[ ${stat##*) } != [ZXx]* ]]
}
# Whether the process PID's name is NAME.
named() {
  local name
  read -r name 2>/dev/null <"/proc/$1/comm" && [ "$name" = "$2" ]
}
# The stand-in handheld program that runs on the device root DIR.
handheld_on() {
  local pid
  for pid in "$1"/.standin-handhelds/*; do
    runs "${pid##*/}" && echo "${pid##*/}" && return 0
  done
  return 1
}
# The simulator that publishes COM1 on the device root DIR, as its claim names it; also in found.
simulator_on() {
  local pid
  read -r _ _ pid _ 2>/dev/null <"$1/dev/.COM1.korasim" && named "$pid" korasim && runs "$pid" && found=$pid &&
    echo "$pid"
}
# until_true WHAT COMMAND...: waits until COMMAND succeeds; fails naming WHAT when it has not by the
# time the case gives up.
until_true() {
  local what=$1 since=$SECONDS
  shift
  [ -p "$work/nap" ] || mkfifo "$work/nap"
  until "$@" >/dev/null; do
    [ "$SECONDS" -lt "$give_up" ] || { fail "waited $((SECONDS - since)) s, until the case's limit, for $what"; return 1; }
    # 50 ms without a process of its own: a read that times out on a pipe that nobody writes to.
    read -r -t 0.05 _ <>"$work/nap" || :
  done
}
# The seconds left until the case gives up, at least one.
time_left() {
  local left=$((give_up - SECONDS))
  echo $((left > 0 ? left : 1))
}
# Whether the process has ended.
ended() { ! runs "$1"; }
# close_utility DESKTOP: a line to the stand-in utility that runs on DESKTOP, which ends it.
close_utility() {
  timeout "$(time_left)" bash -c 'echo >"$1"' _ "$1/close" || fail "no utility on $1 took the line that closes it"
}
# The process groups of the runs that start_run started.
run_groups=()
# The runs, stand-ins and simulators a case leaves running end with it.
end_standins() {
  local pid root
  for pid in "${run_groups[@]}"; do
    kill -KILL -- "-$pid" 2>/dev/null
  done
  run_groups=()
  for pid in "$work"/*/.standin-handhelds/*; do
    [ -e "$pid" ] && kill -KILL "${pid##*/}" 2>/dev/null
  done
  for root in "$work"/*/; do
    simulator_on "$root" >/dev/null && kill -KILL "$found"
    utility_on "$root" >/dev/null && kill -KILL "$found"
  done
}
# The stand-in utility that runs on the desktop folder DIR; also in found.
utility_on() {
  local pid
  read -r pid 2>/dev/null <"$1/.standin-utility.pid" && named "$pid" orvalis_util && runs "$pid" && found=$pid &&
    echo "$pid"
}
# start_run OUT DESKTOP ARGS...: scripts/run ARGS with the stand-ins (the utility's folder DESKTOP),
# started as a terminal starts a command: in a process group of its own, which Ctrl+C interrupts as a
# whole and a closed terminal hangs up; what it says goes to OUT. Its process ID, its group's, in run_pid.
start_run() {
  local out=$1 desktop=$2
  shift 2
  set -m
  "${standin_run[@]}" ORVALIS_DESKTOP_ROOT="$desktop" scripts/run "$@" >"$out" 2>&1 &
  run_pid=$!
  set +m
  run_groups+=("$run_pid")
}
# await_run PID WHAT: waits for the run PID that start_run started to end, and gives its exit status;
# where it has not ended by the time the case gives up, fails naming WHAT and kills it.
await_run() {
  until_true "$2 to end" ended "$1" || kill -KILL -- "-$1"
  wait "$1"
}
# end_run HOW PID: ends the run PID, or what it runs, HOW: ctrl-c (an INT to its group, as the
# terminal sends it), term (a TERM to the run alone, as kill and a service manager send it), hup (a
# HUP to its group, as a closed terminal sends it), crash (a SEGV to the program PROGRAM), close (a
# line to the utility on DESKTOP, which ends it): PROGRAM and DESKTOP are the caller's.
end_run() {
  case "$1" in
    ctrl-c) kill -INT -- "-$2" ;;
    term) kill -TERM "$2" ;;
    hup) kill -HUP -- "-$2" ;;
    crash) kill -SEGV "$program" ;;
    close) close_utility "$desktop" ;;
  esac
}
# says_or_ends LINE OUT PID OUT2 PID2: whether one of the runs PID and PID2 has said LINE (in its
# output OUT, OUT2) or has ended; an empty LINE is none.
says_or_ends() {
  { [ -n "$1" ] && grep -qxF "$1" "$2" "$4"; } || ended "$3" || ended "$5"
}
# matches_or_ends PATTERN OUT PID: whether the run PID has said a line that matches PATTERN (in its
# output OUT), or has ended.
matches_or_ends() {
  grep -qE "$1" "$2" || ended "$3"
}
# Whether the process is stopped.
stopped() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" && [[ ${stat##*) } == [Tt]* ]]
}
# no_shell_lines WHAT FILE: fails, naming WHAT, where a run's output FILE holds a line of the shell's
# own (its report of a program that a signal ended), which the run says in its own words if at all.
no_shell_lines() {
  local lines
  lines=$(grep -E 'line [0-9]+: |Killed|Terminated|Segmentation fault|Hangup|Stopped|Quit' "$2") &&
    fail "$1: the shell's own lines reach the user: $lines"
}

# A desktop run ends what it and its utility started, and nothing else: a second run on the same
# desktop folder hands over to the running utility (from the same device root or another), says so
# with that utility's process and device root, and leaves it and its handheld running; the first
# run, once its utility is closed, ends the handheld program its utility started; and a handheld
# that another run started on the device root (the utility's Launch brings that one to the front)
# outlives the desktop run.
run_desktop_ends_only_what_it_started() {
  local desktop="$work/desktop" device="$work/device" other="$work/other device" first handheld utility root out rc
  make_standins
  mkdir -p "$desktop" "$device" "$other"
  mkfifo "$desktop/close"
  desktop_run "$desktop" --root "$device" >"$work/first.out" 2>&1 &
  first=$!
  until_true "the first run's utility to launch the handheld program" handheld_on "$device" || { cat "$work/first.out"; return; }
  handheld=$(handheld_on "$device")
  utility=$(<"$desktop/.standin-utility.pid")
  for root in "$device" "$other"; do
    out=$(desktop_run "$desktop" --root "$root" 2>&1)
    rc=$?
    [ "$rc" = 0 ] && [[ $out == *"=== orvalis_util on $desktop: one already runs there, process $utility on the device root $device"$'\n'* ]] ||
      fail "a second run with --root $root did not say that it handed over to $utility on $device ($rc): $out"
    runs "$handheld" || fail "a second run with --root $root ended the first run's handheld program: $out"
    runs "$utility" || fail "a second run with --root $root ended the first run's utility: $out"
  done
  close_utility "$desktop"
  wait "$first" || fail "the first run exited $?: $(<"$work/first.out")"
  ! runs "$handheld" || fail "the first run left the handheld program its utility started: $(<"$work/first.out")"

  (ORVALIS_DEVICE_ROOT="$device" "$work/build/release/bin/orvalisce" >/dev/null 2>&1 &)
  until_true "the handheld program started alone" handheld_on "$device" || return
  handheld=$(handheld_on "$device")
  desktop_run "$desktop" --root "$device" >"$work/third.out" 2>&1 &
  close_utility "$desktop"
  wait "$!" || fail "the desktop run beside a running handheld program exited $?: $(<"$work/third.out")"
  runs "$handheld" || fail "a desktop run ended the handheld program that it did not start: $(<"$work/third.out")"
  end_standins
}

# swap_pid FILE: the simulator's process ID in the first swap command that a run's output FILE shows.
swap_pid() {
  # Not there yet: the shell that starts the run creates it.
  sed -nE 's/^korasim: .* is on the connector; .*kill -USR1 ([0-9]+)$/\1/p' "$1" 2>/dev/null | head -n 1 | grep .
}
# Whether a run's output FILE shows the simulator PID's swap to standard B.
shows_swap() {
  grep -qx "korasim: standard B is on the connector now; to put standard A on it again: kill -USR1 $2" "$1"
}

# Two runs of one checkout, each with its own simulator on its own device root, each show their own
# simulator's lines and only those, whole: a swap of the first run's resistance standards after the
# second run has started reaches the first run's output, and the second's its own. Neither leaves its
# files behind.
each_run_shows_its_own_simulator_lines() {
  local name
  local -A run sim
  make_standins
  for name in first second; do
    "${standin_run[@]}" timeout "$(time_left)" scripts/run --standard --root "$work/$name root" >"$work/$name.out" 2>&1 &
    run[$name]=$!
    until_true "the $name run's simulator to say how to swap its standards" swap_pid "$work/$name.out" ||
      { cat "$work/$name.out"; return; }
    sim[$name]=$(swap_pid "$work/$name.out")
  done
  for name in first second; do
    kill -USR1 "${sim[$name]}"
    until_true "the $name run to show its simulator's swap" shows_swap "$work/$name.out" "${sim[$name]}" ||
      cat -A "$work/$name.out"
  done
  [ "$(grep -c "kill -USR1 ${sim[second]}" "$work/first.out")" = 0 ] ||
    fail "the first run shows the second run's simulator: $(<"$work/first.out")"
  [ "$(grep -c "kill -USR1 ${sim[first]}" "$work/second.out")" = 0 ] ||
    fail "the second run shows the first run's simulator: $(<"$work/second.out")"
  for name in first second; do
    # The run starts its handheld program after the simulator has spoken.
    until_true "the $name run's handheld program" handheld_on "$work/$name root"
    ORVALIS_DEVICE_ROOT="$work/$name root" "$work/build/release/bin/orvalisce" TERMINATEOV3
    wait "${run[$name]}" || fail "the $name run exited $?: $(<"$work/$name.out")"
    # Its whole output, once it has ended, in one read.
    [ "$(tr -dc '\000' <"$work/$name.out" | wc -c)" = 0 ] || fail "the $name run's output holds NUL bytes"
  done
  [ -z "$(ls -A "$work/tmp")" ] || fail "the runs left files behind: $(ls -A "$work/tmp")"
}

# A second run on a device root where a handheld program and its simulator already run says what it
# does: its handheld program hands over to the running one (which comes to the front; no window of
# its own comes), and the simulator it cannot start leaves the program on the running one, with
# advice in the run's own options. The first run (the handheld alone, or the utility with one beside
# it) is left running, and ends as it would alone.
a_second_run_says_what_it_does() {
  local device="$work/device" i first second out handheld simulator
  local -a firsts=("--root $device" "--both --root $device")
  local -a seconds=(--both "")
  make_standins
  mkdir -p "$work/first desktop" "$work/second desktop"
  mkfifo "$work/first desktop/close" "$work/second desktop/close"
  for i in "${!firsts[@]}"; do
    # shellcheck disable=SC2086 # the run's words
    "${standin_run[@]}" ORVALIS_DESKTOP_ROOT="$work/first desktop" timeout "$(time_left)" scripts/run ${firsts[$i]} >"$work/first.out" 2>&1 &
    first=$!
    until_true "the first run's handheld program" handheld_on "$device" || { cat "$work/first.out"; return; }
    until_true "the first run's simulator" simulator_on "$device" || { cat "$work/first.out"; return; }
    handheld=$(handheld_on "$device")
    simulator=$(simulator_on "$device")
    # shellcheck disable=SC2086 # the run's words
    "${standin_run[@]}" ORVALIS_DESKTOP_ROOT="$work/second desktop" timeout "$(time_left)" scripts/run ${seconds[$i]} --root "$device" \
      >"$work/second.out" 2>&1 &
    second=$!
    [ -z "${seconds[$i]}" ] || close_utility "$work/second desktop"
    wait "$second" || fail "scripts/run ${seconds[$i]} beside scripts/run ${firsts[$i]} exited $?"
    out=$(<"$work/second.out")
    [[ $out == *"=== orvalisce on $device: orvalisce already runs there (process $handheld); it is brought to the front"* ]] &&
      [[ $out != *"(screen "* ]] ||
      fail "scripts/run ${seconds[$i]} beside scripts/run ${firsts[$i]} does not say that it handed over to $handheld: $out"
    [[ $out == *"is already published by korasim process $simulator "*"give this run another --root"* ]] &&
      [[ $out != *--port* ]] ||
      fail "scripts/run ${seconds[$i]} beside scripts/run ${firsts[$i]} does not say what it offers: $out"
    runs "$handheld" && runs "$simulator" ||
      fail "scripts/run ${seconds[$i]} ended what scripts/run ${firsts[$i]} started: $out"
    if [[ ${firsts[$i]} == --both* ]]; then
      close_utility "$work/first desktop"
    else
      ORVALIS_DEVICE_ROOT="$device" "$work/build/release/bin/orvalisce" TERMINATEOV3
    fi
    wait "$first" || fail "scripts/run ${firsts[$i]} exited $?: $(<"$work/first.out")"
    ended "$simulator" || fail "scripts/run ${firsts[$i]} left its simulator running"
  done
}

# However a run ends, in each of its forms, it ends what it started, the module last: its handheld
# programs end in their orderly way while their simulator still runs (a stopped one too), then the
# simulator, then the run; and at once: on Ctrl+C, on a TERM to the run alone, on a closed terminal,
# when its handheld program or its utility crashes, and when the utility is closed. It says what ended
# a program that a signal ended, in place of the shell's own lines, exits as the signal that ended it
# (or its program) says, and leaves neither its files nor its lock behind.
every_way_a_run_ends_ends_what_it_started_the_module_last() {
  # The run's form, how it ends (see end_run; stopped: Ctrl+C to a run whose handheld program is
  # stopped), and what it exits with.
  local -a cases=("plain ctrl-c 130" "plain term 143" "plain hup 129" "plain stopped 130" "plain crash 139"
                  "--both ctrl-c 130" "--both term 143" "--both hup 129" "--both crash 139" "--both close 0"
                  "--desktop term 143")
  local i form label how expected device desktop what handheld sim utility program status
  local -a words
  make_standins
  # The crashes are the stand-ins' own doing.
  ulimit -c 0
  for i in "${!cases[@]}"; do
    read -r form how expected <<<"${cases[$i]}"
    device="$work/device $i" desktop="$work/desktop $i"
    mkdir -p "$device" "$desktop"
    mkfifo "$desktop/close"
    words=(--root "$device")
    [ "$form" = plain ] || words=("$form" "${words[@]}")
    label=${form#plain}
    what="scripts/run${label:+ $label} ended by $how"
    start_run "$work/run.out" "$desktop" "${words[@]}"
    until_true "$what: its handheld program" handheld_on "$device" &&
      until_true "$what: its simulator" simulator_on "$device" &&
      { [ "$form" = plain ] || until_true "$what: its utility" utility_on "$desktop"; } ||
      { cat "$work/run.out"; end_standins; continue; }
    handheld=$(handheld_on "$device")
    sim=$(simulator_on "$device")
    utility=$(utility_on "$desktop")
    program=$handheld
    [ "$form" = plain ] || program=$utility
    if [ "$how" = stopped ]; then
      kill -STOP "$handheld"
      until_true "$what: its handheld program to stop" stopped "$handheld"
      end_run ctrl-c "$run_pid"
    else
      end_run "$how" "$run_pid"
    fi
    await_run "$run_pid" "$what: the run"
    status=$?
    [ "$status" = "$expected" ] || fail "$what: the run exited $status, not $expected: $(<"$work/run.out")"
    ended "$handheld" || fail "$what: the handheld program $handheld runs on: $(<"$work/run.out")"
    if [ "$form $how" != "plain crash" ]; then
      grep -qx "$handheld with its module" "$device/.standin-ended" ||
        fail "$what: the handheld program $handheld did not end in its orderly way while its module ran ($(cat "$device/.standin-ended" 2>/dev/null)): $(<"$work/run.out")"
    fi
    ! grep -s "without its module" "$device/.standin-ended" ||
      fail "$what: a handheld program ended after its module: $(<"$work/run.out")"
    ended "$sim" || fail "$what: the simulator $sim runs on: $(<"$work/run.out")"
    [ -z "$utility" ] || ended "$utility" || fail "$what: the utility $utility runs on: $(<"$work/run.out")"
    if [ "$how" = crash ]; then
      grep -q "(process $program) was ended by signal SEGV" "$work/run.out" ||
        fail "$what: the run does not say that a signal ended process $program: $(<"$work/run.out")"
    fi
    no_shell_lines "$what" "$work/run.out"
    [ -z "$(ls -A "$work/tmp")" ] || fail "$what: the run left files behind: $(ls -A "$work/tmp")"
    flock -n "$device/.run.lock" true || fail "$what: something still holds the device root's lock"
    end_standins
  done
}

# An interrupt while the run ends what it started (a handheld program given its 30 s to finish storing
# a calibration) ends it at once, in every form of run: the run says within seconds what it waits for,
# while the simulator still runs under the handheld program; a second interrupt kills the handheld
# program, a stopped one too, and then the simulator, and the run says so, in its own words only.
# Whether the first interrupt was Ctrl+C (to the whole group, the run's programs with it), a TERM to
# the run alone, a closed terminal, or the utility closed; the second Ctrl+C or a TERM.
a_second_interrupt_ends_what_the_run_started() {
  # The run's form, the first and the second interrupt (see end_run), and whether the handheld
  # program is stopped before the second.
  local -a cases=("plain ctrl-c ctrl-c running" "plain term term running" "plain hup term running"
                  "plain ctrl-c ctrl-c stopped" "--both ctrl-c ctrl-c running" "--both close term running"
                  "--both term ctrl-c stopped")
  local device="$work/device" desktop="$work/desktop" row form label first second state what handheld sim
  local waits
  local -a words
  make_standins
  mkdir -p "$desktop" "$device"
  mkfifo "$desktop/close"
  touch "$device/.standin-storing"
  for row in "${cases[@]}"; do
    read -r form first second state <<<"$row"
    rm -f "$device/.standin-asked"
    words=(--root "$device")
    [ "$form" = plain ] || words=("$form" "${words[@]}")
    label=${form#plain}
    what="scripts/run${label:+ $label} interrupted by $first, then $second ($state)"
    start_run "$work/run.out" "$desktop" "${words[@]}"
    until_true "$what: its handheld program" handheld_on "$device" &&
      until_true "$what: its simulator" simulator_on "$device" ||
      { cat "$work/run.out"; end_standins; continue; }
    handheld=$(handheld_on "$device")
    sim=$(simulator_on "$device")
    end_run "$first" "$run_pid"
    waits="^scripts/run: waiting up to 30 s for what the run started to end \(process ([0-9]+ )*$handheld( [0-9]+)*\), .*; Ctrl\+C again kills it at once$"
    until_true "$what: the run to say what it waits for" matches_or_ends "$waits" "$work/run.out" "$run_pid" &&
      grep -qE "$waits" "$work/run.out" ||
      { fail "$what: the run did not say what it waits for: $(<"$work/run.out")"; end_standins; continue; }
    [ -e "$device/.standin-asked" ] || fail "$what: the run did not ask its handheld program to end: $(<"$work/run.out")"
    [ "$(simulator_on "$device")" = "$sim" ] ||
      fail "$what: the simulator $sim did not outlive the handheld program that uses it: $(<"$work/run.out")"
    if [ "$state" = stopped ]; then
      kill -STOP "$handheld"
      until_true "$what: the handheld program to stop" stopped "$handheld"
    fi
    end_run "$second" "$run_pid"
    await_run "$run_pid" "$what: the run"
    ended "$handheld" || fail "$what: the handheld program $handheld runs on: $(<"$work/run.out")"
    ended "$sim" || fail "$what: the simulator $sim runs on: $(<"$work/run.out")"
    grep -qE "interrupted while ending what the run started: killed what was still running \(process ([0-9]+ )*$handheld( [0-9]+)*\)" "$work/run.out" ||
      fail "$what: the run does not say it killed $handheld: $(<"$work/run.out")"
    no_shell_lines "$what" "$work/run.out"
    [ -z "$(ls -A "$work/tmp")" ] || fail "$what: the run left files behind: $(ls -A "$work/tmp")"
    end_standins
  done
}

# A run killed outright (kill -9, as a crashed terminal's can be) takes what it started with it: its
# handheld program and its simulator end within moments, nothing holds the device root's lock, and
# the next run on that root starts as on a free one, with a simulator of its own. A later run removes
# the files that the killed run left, and only those: a live run's stay, and so do folders that only
# look like a run's (without a mark, or with one that names another folder).
a_run_killed_outright_leaves_nothing_behind() {
  local live="$work/live root" device="$work/device" desktop="$work/desktop" live_run killed next handheld sim
  local live_dir killed_dir decoys
  make_standins
  mkdir -p "$work/tmp/orvalis-run.nomark1" "$work/tmp/orvalis-run.copied"
  echo orvalis-run.other1 >"$work/tmp/orvalis-run.copied/made-as"
  decoys=$(ls "$work/tmp")
  start_run "$work/live.out" "$desktop" --root "$live"
  live_run=$run_pid
  until_true "the live run's handheld program" handheld_on "$live" || { cat "$work/live.out"; return; }
  live_dir=$(ls "$work/tmp" | grep -vxF "$decoys")
  start_run "$work/killed.out" "$desktop" --root "$device"
  killed=$run_pid
  until_true "the run's handheld program" handheld_on "$device" &&
    until_true "the run's simulator" simulator_on "$device" || { cat "$work/killed.out"; return; }
  handheld=$(handheld_on "$device")
  sim=$(simulator_on "$device")
  killed_dir=$(ls "$work/tmp" | grep -vxF "$decoys" | grep -vxF "$live_dir")
  kill -KILL "$killed"
  await_run "$killed" "the killed run"
  until_true "the killed run's simulator $sim to end" ended "$sim"
  until_true "the killed run's handheld program $handheld to end" ended "$handheld"
  until_true "the device root's lock to be free" flock -n "$device/.run.lock" true
  start_run "$work/next.out" "$desktop" --root "$device"
  next=$run_pid
  until_true "the next run's handheld program" handheld_on "$device" &&
    until_true "the next run's simulator" simulator_on "$device" || { cat "$work/next.out"; return; }
  grep -q "^=== orvalisce on $device (screen " "$work/next.out" && ! grep -q "already" "$work/next.out" ||
    fail "the run after a killed one did not start as on a free device root: $(<"$work/next.out")"
  [ ! -e "$work/tmp/$killed_dir" ] || fail "the next run left the killed run's files $killed_dir"
  [ -d "$work/tmp/$live_dir" ] || fail "the next run removed the files of the live run ($live_dir)"
  ORVALIS_DEVICE_ROOT="$live" "$work/build/release/bin/orvalisce" TERMINATEOV3
  ORVALIS_DEVICE_ROOT="$device" "$work/build/release/bin/orvalisce" TERMINATEOV3
  await_run "$live_run" "the live run" || fail "the live run exited $?: $(<"$work/live.out")"
  await_run "$next" "the next run" || fail "the next run exited $?: $(<"$work/next.out")"
  [ "$(ls "$work/tmp")" = "$decoys" ] || fail "the runs left or removed folders: $(ls "$work/tmp"), not $decoys"
  end_standins
}

# Two runs started together on one fresh device root: one prepares it, the other says that it waits
# for that and then goes on, and neither fails; one runs the handheld program, the other hands over to
# it. Two runs of one checkout: one builds in the build folder, the other says that it waits for that
# build and then builds what is left, and neither fails. (The stand-ins fail a second preparation or
# build that starts while one is under way, and hold the first until the case has looked.)
two_runs_prepare_and_build_one_at_a_time() {
  local i name out device hold
  local -a waits
  local -A pid_of
  make_standins
  for i in build prepare; do
    device="$work/device $i"
    mkdir -p "$device"
    if [ "$i" = build ]; then
      hold="$work/build/release/.standin-build-hold"
      waits=("=== another build runs in $work/build/release; waiting for it to end, then building what is left")
    else
      hold="$device/.standin-prepare-hold"
      waits=("scripts/run: another run prepares the device root $device; waiting for it")
    fi
    mkfifo "$hold"
    for name in first second; do
      start_run "$work/$name.out" "$work/desktop" --no-sim --root "$device"
      pid_of[$name]=$run_pid
    done
    until_true "one of two runs together to say that it waits, or to end" \
      says_or_ends "${waits[0]}" "$work/first.out" "${pid_of[first]}" "$work/second.out" "${pid_of[second]}"
    grep -qxF "${waits[0]}" "$work/first.out" "$work/second.out" ||
      fail "neither of two runs together said <${waits[0]}>: $(cat "$work/first.out" "$work/second.out")"
    timeout "$(time_left)" bash -c 'echo >"$1"' _ "$hold" || fail "nothing took the line that ends the hold $hold"
    # One runs the handheld program; the other hands over to it (or, started first, the other's hands
    # over to it) and ends.
    until_true "one of two runs together to end" says_or_ends "" /dev/null "${pid_of[first]}" /dev/null "${pid_of[second]}"
    until_true "a run's handheld program" handheld_on "$device"
    ORVALIS_DEVICE_ROOT="$device" "$work/build/release/bin/orvalisce" TERMINATEOV3
    for name in first second; do
      await_run "${pid_of[$name]}" "the $name of two runs together ($i)" ||
        fail "the $name of two runs together ($i) exited $?: $(<"$work/$name.out")"
    done
    out=$(cat "$work/first.out" "$work/second.out")
    [[ $out != *"cannot write"* ]] || fail "two runs together ($i) wrote at once: $out"
    [ "$(grep -c "up to date: nothing to build" <<<"$out")" = 2 ] || fail "the two runs together ($i) did not each build: $out"
    end_standins
  done
}

# The test command ends at once however it is asked to (Ctrl+C to its group, TERM to it alone as kill
# sends it, HUP to its group as a closed terminal sends it), with the tests it runs, though a pass's
# tests take many minutes; and the tests get Ctrl+C as from the terminal, not ignored. The stand-in
# tests never end by themselves and note their process and whether they ignore interrupts.
the_test_command_ends_at_once_with_its_tests() {
  local how tests pid ignored
  make_standins
  cat >"$work/done-stubs/ctest" <<'STANDIN'
#!/bin/bash
ignored=$(awk '/^SigIgn:/ { print $2 }' /proc/self/status)
echo "$$ $(( (16#$ignored >> 1) & 1 ))" >"$STANDIN_TESTS"
exec sleep 600
STANDIN
  chmod +x "$work/done-stubs/ctest"
  for how in ctrl-c term hup; do
    tests="$work/tests.$how"
    set -m
    "${standin_run[@]}" ORVALIS_QUICK=1 STANDIN_TESTS="$tests" scripts/test >"$work/test.$how.out" 2>&1 &
    pid=$!
    set +m
    run_groups+=("$pid")
    until_true "the test command's tests ($how)" test -s "$tests" || { cat "$work/test.$how.out"; continue; }
    read -r tests ignored <"$tests"
    [ "$ignored" = 0 ] || fail "the test command's tests ignore Ctrl+C ($how)"
    end_run "$how" "$pid"
    await_run "$pid" "the test command asked to end ($how)"
    until_true "its tests $tests to end ($how)" ended "$tests"
    no_shell_lines "the test command ended by $how" "$work/test.$how.out"
  done
  end_standins
}

# A warning in the plain pass's build fails the test command, shown with where it is, and named again
# at the end; the same run without it passes. The check of every source on its own compiles with
# another compiler, so this build is where GCC's warnings are caught.
the_test_command_fails_on_a_warning_of_the_plain_build() {
  local warn out rc
  make_standins
  # The first build of the plain pass's folder has one step, warned about or not; every later build
  # (the check that a second build has no work, the check of every source on its own) has none.
  cat >"$work/done-stubs/cmake" <<'STANDIN'
#!/bin/bash
[ "${1:-}" = --build ] || exit 0
if [[ $2 == */release ]] && mkdir "$2.standin-built" 2>/dev/null; then
  echo "[1/1] Building CXX object panel.cpp.o"
  [ "$STANDIN_WARN" = 1 ] && echo "panel.cpp:12:7: warning: unused variable 'gain' [-Wunused-variable]"
  exit 0
fi
echo "ninja: no work to do."
STANDIN
  printf '#!/bin/sh
echo "ninja: no work to do."
' >"$work/done-stubs/ninja"
  printf '#!/bin/sh
echo "100%% tests passed, 0 tests failed out of 1"
' >"$work/done-stubs/ctest"
  chmod +x "$work/done-stubs"/*
  for warn in 1 0; do
    rm -rf "$work/build"
    out=$("${standin_run[@]}" ORVALIS_QUICK=1 STANDIN_WARN=$warn timeout "$(time_left)" scripts/test 2>&1)
    rc=$?
    if [ "$warn" = 1 ]; then
      [ "$rc" != 0 ] || fail "a warning in the plain pass's build passed the test command: $out"
      [[ $out == *"panel.cpp:12:7: warning: unused variable 'gain'"*"=== release: FAILED: the build warned (1 times; the whole log: $work/build/release.build.log)"*"failed tests:"*"  release: the build warned"* ]] ||
        fail "the test command did not show the plain pass's warning, and name it at the end: $out"
    else
      [ "$rc" = 0 ] || fail "the test command failed without a warning ($rc): $out"
    fi
  done
}

"$case_name"
[ "$failures" = 0 ] && echo "passed: $case_name"
exit $((failures > 0))
