# Stage timing for scripts/test.sh (sourced): `stage NAME command...` runs
# the command and notes its wall time and the CPU time (user + system) of
# the processes it ran; at exit the notes are printed as a table, and the
# script's exit status stays the one it had.

_stage_names=()
_stage_walls=()
_stage_cpus=()
_stage_results=()
_stage_ticks=$(getconf CLK_TCK)

# CPU time of the shell's waited-for children, in clock ticks, into
# _stage_cpu_now (no subshell: a subshell would count its own children).
_stage_read_cpu() {
  local fields
  read -r -a fields < /proc/$$/stat
  # After the name "(bash)": cutime and cstime are fields 16 and 17.
  _stage_cpu_now=$(( fields[15] + fields[16] ))
}

stage() {
  local name=$1
  shift
  local wall0=$EPOCHREALTIME
  _stage_read_cpu
  local cpu0=$_stage_cpu_now
  local rc=0
  "$@" || rc=$?
  _stage_read_cpu
  local wall1=$EPOCHREALTIME
  _stage_names+=("$name")
  _stage_walls+=("$(awk -v a="$wall0" -v b="$wall1" 'BEGIN { printf "%.0f", b - a }')")
  _stage_cpus+=("$(( (_stage_cpu_now - cpu0 + _stage_ticks / 2) / _stage_ticks ))")
  if [ "$rc" -eq 0 ]; then
    _stage_results+=("")
  else
    _stage_results+=("failed ($rc)")
  fi
  return "$rc"
}

_stage_report() {
  local i wall=0 cpu=0
  [ ${#_stage_names[@]} -eq 0 ] && return 0
  echo
  echo "Stage times (seconds):"
  printf '  %-16s %8s %8s\n' stage wall cpu
  for i in "${!_stage_names[@]}"; do
    printf '  %-16s %8s %8s%s\n' "${_stage_names[$i]}" "${_stage_walls[$i]}" \
      "${_stage_cpus[$i]}" "${_stage_results[$i]:+  ${_stage_results[$i]}}"
    wall=$(( wall + _stage_walls[i] ))
    cpu=$(( cpu + _stage_cpus[i] ))
  done
  printf '  %-16s %8s %8s\n' total "$wall" "$cpu"
  return 0
}

_stage_exit() {
  local rc=$?
  set +e
  _stage_report >&2
  exit "$rc"
}
trap _stage_exit EXIT
