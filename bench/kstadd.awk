# kstadd.awk: the conversion kstadd does, written the way an operator would in awk.
# The benchmark (bench/run.sh) times it against kstadd and checks that both give the
# same bytes.
#
#   LC_ALL=C awk -f bench/kstadd.awk VERI_1.LOG > KESTRIX.DAT
#
# Written for mawk 1.3.4 (Debian's default awk) and plain POSIX awk; gawk gives the
# same output. Run it under LC_ALL=C so that lengths and substrings count bytes.
#
# What it does: a line holding ten hyphens within its first 255 characters is a
# separator; its characters 17-18 are the day, 20-22 the month abbreviation, 24-27
# the year. The line after it (whatever it holds) is the hour line, characters 3-4
# the hour. Jan..Dec become 01..12, other month text is kept. Each call gives
# MM/DD/YYYY,HH and CR LF. A separator as the last line gives an empty hour. A Ctrl-Z
# ends the log.
#
# Line ends: awk splits at LF only, and a CR just before the LF is stripped, so LF and
# CR LF logs are read right. A lone CR is not taken as a line end here (kstadd does
# take it); make_log writes CR LF only, which is all the benchmark needs.

BEGIN {
  n = split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
  for (i = 1; i <= n; i++) month[names[i]] = sprintf("%02d", i)
  ctrl_z = sprintf("%c", 26)
  pending = 0  # 1 after a separator: the next line is its hour line
}

{
  line = $0
  if ((z = index(line, ctrl_z)) > 0) {  # the log ends here; the text before it counts
    line = substr(line, 1, z - 1)
    at_end = 1
  }
  if (pending) {
    sub(/\r$/, "", line)
    printf "%s,%s\r\n", date, substr(line, 3, 2)
    pending = 0
  } else if ((h = index(line, "----------")) > 0 && h <= 246) {
    # h <= 246: the ten hyphens end within the 255 characters a line is cut to. The
    # fields all lie before character 28, so the cut changes nothing else.
    sub(/\r$/, "", line)
    m = substr(line, 20, 3)
    if (m in month) m = month[m]
    date = m "/" substr(line, 17, 2) "/" substr(line, 24, 4)
    pending = 1
  }
  if (at_end) exit
}

END {
  if (pending) printf "%s,\r\n", date
}
