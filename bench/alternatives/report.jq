# SPDX-License-Identifier: GPL-2.0-or-later
# One disk's smartctl --json output in, its tagged lines and its report
# block out (the block starts at the line "Path:          "). $path is the
# disk's device path. An empty output gives only the block.
{"model_family": "ModelFamily", "model_name": "ModelName",
 "serial_number": "Serial", "bytes": "Capacity",
 "error_count_total": "ErrorCount", "hours": "PowerOnHours",
 "power_cycle_count": "PowerCycle"} as $tags
| def text: if type == "string" then . elif type == "object" then "{"
            elif type == "array" then "[" else tojson end;
  # Leading decimal digits; 0 when none or negative, capped at $top.
  def number($top): text | capture("^[ \t\n\r\f\u000b]*(?<s>[-+]?)(?<d>[0-9]*)")
    | if .s == "-" or (.d // "") == "" then 0
      else (.d | tonumber) as $n | if $n > $top then $top else $n end end;
  # Members that print nothing but stand in for an absent usual one.
  {"scsi_model_name": "model_name",
   "accumulated_start_stop_cycles": "power_cycle_count"} as $fallbacks
| (first(inputs) // {}) as $doc
| [$doc | paths | select(.[-1] | type == "string" and $tags[.] != null)] as $ps
| [$doc | paths | select(.[-1] | type == "string" and $fallbacks[.] != null)]
    as $fs
| ($ps[] as $p | "\($tags[$p[-1]]) |\($doc | getpath($p) | text)|"),
  (reduce $ps[] as $p ({};
     if has($p[-1]) then . else .[$p[-1]] = ($doc | getpath($p)) end)
   | reduce $fs[] as $p (.;
       if has($p[-1]) or has($fallbacks[$p[-1]]) then .
       else .[$p[-1]] = ($doc | getpath($p)) end)
   | reduce ($fallbacks | to_entries[]) as $f (.;
       if has($f.value) or (has($f.key) | not) then .
       else .[$f.value] = .[$f.key] end)
   | "Path:          \($path)",
     "ModelFamily:   \(.model_family // "" | text)",
     "ModelName:     \(.model_name // "" | text)",
     "Capacity:      \(.bytes // "" | number(18446744073709551615))",
     "Serial:        \(.serial_number // "" | text)",
     "PowerOnHours:  \(.hours // "" | number(4294967295))",
     "PowerCycle:   \(.power_cycle_count // "" | number(4294967295))",
     "ErrorCount:    \(.error_count_total // "" | number(2147483647))",
     "")
