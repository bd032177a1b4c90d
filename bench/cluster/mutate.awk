# Copies lines "name<TAB>sequence", substituting a different base for a
# fraction rate of the bases (positions drawn with geometric gaps).
function gap() { return 1 + int(log(1 - rand()) / log(1 - rate)) }
BEGIN { srand(seed); split("a c g t", base, " "); code["a"] = 1; code["c"] = 2; code["g"] = 3; code["t"] = 4; at = gap() }
{
  n = length($2)
  printf "%s\t", $1
  pos = 1
  while (at <= n) {
    c = substr($2, at, 1)
    printf "%s%s", substr($2, pos, at - pos), (c in code) ? base[(code[c] + int(rand() * 3)) % 4 + 1] : c
    pos = at + 1
    at += gap()
  }
  printf "%s\n", substr($2, pos)
  at -= n
}
