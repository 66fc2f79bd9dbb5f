# Who holds the stand-in's loopback port (sourced by ./run.sh and its test).
#
# standin_port_status PORT prints one word:
#   free            nothing listens where a connection to 127.0.0.1:PORT would go
#   ours            every such listener belongs to this user and is held by a kiv-standin process
#   another-user    a listener belongs to another user (it could collect the passwords typed in)
#   another-program a listener of this user that is not a kiv-standin
# The listeners come from the kernel's socket tables (/proc/net/tcp, tcp6), whose uid column is the
# socket's owner; the process holding a socket is found through this user's /proc/PID/fd links.

# "uid inode" of each listener that takes connections to 127.0.0.1:PORT (bound to it, to any
# IPv4 address, to any IPv6 address, or to 127.0.0.1 mapped into IPv6).
standin_port_listeners() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '
    FNR > 1 && $4 == "0A" {
      n = split($2, a, ":")
      if (a[n] != port) next
      addr = a[1]
      if (addr == "0100007F" || addr == "00000000" || addr == "00000000000000000000000000000000" ||
          addr == "0000000000000000FFFF00000100007F")
        print $8, $10
    }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Whether a kiv-standin process of this user holds the socket with this inode.
standin_socket_is_standin() {
  local inode=$1 fd pid exe
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$inode]" ] || continue
    pid=${fd#/proc/}
    pid=${pid%%/*}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    # A program rebuilt while it runs shows its old file as "(deleted)".
    case "$(basename "${exe% (deleted)}")" in
      kiv-standin) return 0 ;;
    esac
  done
  return 1
}

standin_port_status() {
  local me uid inode found=""
  me=$(id -u)
  while read -r uid inode; do
    [ -n "$uid" ] || continue
    if [ "$uid" != "$me" ]; then
      echo another-user
      return
    fi
    found="$found $inode"
  done < <(standin_port_listeners "$1")
  if [ -z "$found" ]; then
    echo free
    return
  fi
  for inode in $found; do
    if ! standin_socket_is_standin "$inode"; then
      echo another-program
      return
    fi
  done
  echo ours
}
