#!/usr/bin/env bash
# A Slurm cluster of one node that lives entirely in one folder: munged on its
# own socket and key, slurmctld and slurmd on two free ports, every state, spool,
# pid and log file inside DIR. Nothing under /etc, /run or /var is used, and no
# service manager is needed, so it runs in a container as root.
#
#   one_node_slurm.sh start DIR   DIR must not exist yet; returns once the node
#                                 is idle and prints the line to export
#                                 (SLURM_CONF=DIR/slurm.conf) for sbatch & co.
#   one_node_slurm.sh stop DIR    cancels what is still queued, stops slurmd,
#                                 slurmctld and munged; leaves DIR (logs) behind
#
# TW_SLURM_CPUS sets the node's CPU count (default: nproc); more than the
# machine has lets that many one-CPU tasks run at once, as when started by hand.
# start exits 77 when the programs are missing or when not run as root (slurmd
# starts the jobs as their user, which only root can do).
set -euo pipefail

readonly kNodeWaitSeconds=60
readonly kStopWaitSeconds=15

die() {
  echo "one_node_slurm: $*" >&2
  exit 1
}

usage() {
  echo "usage: one_node_slurm.sh start|stop DIR" >&2
  exit 2
}

# Whether a local TCP port is bound by anything (IPv4 or IPv6, any state).
port_in_use() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -q -E "^ *[0-9]+: [0-9A-F]+:${hex} " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A port in 20000..49999 that nothing uses now and that differs from $1.
free_port() {
  local tries port
  for ((tries = 0; tries < 200; tries++)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 30000))
    if [ "$port" != "${1:-}" ] && ! port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  die "no free TCP port found"
}

# Waits until "$@" succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.2
  done
}

show_logs() {
  local f
  for f in "$dir"/log/*.log; do
    [ -f "$f" ] || continue
    echo "---- $f (last lines)" >&2
    tail -n 20 "$f" >&2
  done
}

node_idle() {
  local state
  state=$(SLURM_CONF="$dir/slurm.conf" sinfo -h -n "$node" -o %T 2>/dev/null) || return 1
  [ "$state" = idle ]
}

pid_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# The processes this cluster started: the daemons and the step daemons slurmd
# forks, all of which carry TW_ONE_NODE_SLURM=DIR in their environment.
cluster_pids() {
  local env_file pid
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$$" ] || continue
    if grep -qszxF "TW_ONE_NODE_SLURM=$dir" "$env_file" 2>/dev/null; then echo "$pid"; fi
  done
}

start() {
  local missing=() p
  for p in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
    command -v "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "SKIP: missing ${missing[*]} (Debian packages slurm-wlm and munge)" >&2
    exit 77
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a one-node Slurm needs root (slurmd starts jobs as their user)" >&2
    exit 77
  fi
  [ ! -e "$dir" ] || die "$dir exists already"
  # shellcheck disable=SC2174 # only DIR itself needs to be closed to others
  mkdir -m 0700 -p "$dir"
  mkdir -m 0700 "$dir/state" "$dir/spool" "$dir/log"
  # Clients reach the socket through this folder: searchable, not listable.
  mkdir -m 0711 "$dir/munge"

  # munged refuses a key that others can read, and a socket folder others can write.
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"
  local socket="$dir/munge/munge.socket"
  env TW_ONE_NODE_SLURM="$dir" munged --force --socket="$socket" --key-file="$dir/munge/munge.key" \
    --log-file="$dir/log/munged.log" --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
    </dev/null >>"$dir/log/munged.log" 2>&1 || { show_logs; die "munged did not start"; }
  wait_for 10 test -S "$socket" || { show_logs; die "munged's socket did not appear"; }

  local ctld_port slurmd_port cpus
  ctld_port=$(free_port)
  slurmd_port=$(free_port "$ctld_port")
  node=$(hostname -s)
  cpus=${TW_SLURM_CPUS:-$(nproc)}
  cat >"$dir/slurm.conf" <<EOF
ClusterName=tw-one-node
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=64 State=UNKNOWN
PartitionName=one Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

  # Both daemonize and write their pid files; -c starts from a clean state.
  env TW_ONE_NODE_SLURM="$dir" SLURM_CONF="$dir/slurm.conf" slurmctld -c -f "$dir/slurm.conf" \
    </dev/null >>"$dir/log/slurmctld.log" 2>&1 || { show_logs; die "slurmctld did not start"; }
  env TW_ONE_NODE_SLURM="$dir" SLURM_CONF="$dir/slurm.conf" slurmd -c -N "$node" -f "$dir/slurm.conf" \
    </dev/null >>"$dir/log/slurmd.log" 2>&1 || { show_logs; die "slurmd did not start"; }
  if ! wait_for "$kNodeWaitSeconds" node_idle; then
    show_logs
    die "node $node not idle after ${kNodeWaitSeconds}s"
  fi
  echo "SLURM_CONF=$dir/slurm.conf"
}

# Sends SIGTERM to the processes of these pid files, then SIGKILL to any still
# there after kStopWaitSeconds.
stop_pids() {
  local pid_file pid pids=()
  for pid_file in "$@"; do
    [ -f "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    if pid_alive "$pid"; then
      pids+=("$pid")
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  for pid in "${pids[@]}"; do
    # shellcheck disable=SC2016 # expanded by the inner shell
    wait_for "$kStopWaitSeconds" bash -c '! kill -0 "$1" 2>/dev/null' _ "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
}

stop() {
  [ -d "$dir" ] || return 0
  local pid pids
  if [ -f "$dir/slurm.conf" ] && [ -f "$dir/slurmctld.pid" ] && pid_alive "$(cat "$dir/slurmctld.pid")"; then
    # Jobs still running are ended by their step daemons, not left behind.
    SLURM_CONF="$dir/slurm.conf" timeout 10 scancel --user="$(id -un)" 2>/dev/null || true
    # shellcheck disable=SC2016 # expanded by the inner shell
    wait_for 10 bash -c '[ -z "$(SLURM_CONF="$1" squeue -h -t running,completing 2>/dev/null)" ]' _ \
      "$dir/slurm.conf" || true
  fi
  # The two Slurm daemons stop together; munged last, as they may still talk to it.
  stop_pids "$dir/slurmd.pid" "$dir/slurmctld.pid"
  stop_pids "$dir/munge/munged.pid"
  # Step daemons (and anything else the cluster forked) outlive slurmd.
  mapfile -t pids < <(cluster_pids)
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

[ $# -eq 2 ] || usage
dir=$2
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
node=$(hostname -s)
case $1 in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
