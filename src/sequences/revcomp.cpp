// revcomp: the reverse complement, or the plain reverse, of a sequence.
#include "sequences/revcomp.h"
#include "frame/sqlfunction.h"

#include <array>
#include <cstring>

extern "C" {
#include "mb/pg_wchar.h"
}

namespace {

using Complement = std::array<char, 256>;

// Complement of every byte value: lower-case IUPAC codes map to their
// partner, upper-case ones too when keepcase, every other byte to n.
constexpr Complement makecomplement(bool keepcase)
{
  Complement table{};
  table.fill('n');
  const char from[] = "abcdghkmnrstvwy";
  const char to[] = "tvghcdmknysabwr";
  for (int i = 0; from[i] != '\0'; i++) {
    table[static_cast<unsigned char>(from[i])] = to[i];
    if (keepcase)
      table[static_cast<unsigned char>(from[i] - 'a' + 'A')] = char(to[i] - 'a' + 'A');
  }
  return table;
}

constexpr Complement COMPLEMENT = makecomplement(false);
constexpr Complement COMPLEMENTCASE = makecomplement(true);

// Writes the complement of src[0..len) to dst in reverse order.
void reversecomplementwith(const Complement &table, const char *src, char *dst, size_t len)
{
  for (size_t k = 0; k < len; k++)
    dst[k] = table[static_cast<unsigned char>(src[len - 1 - k])];
}

// True when src[0..len) holds a byte that starts or continues a
// multi-byte character; every server encoding keeps ASCII single-byte.
bool hasmultibyte(const char *src, size_t len)
{
  if (pg_database_encoding_max_length() == 1)
    return false;
  for (size_t k = 0; k < len; k++)
    if (IS_HIGHBIT_SET(src[k]))
      return true;
  return false;
}

// Writes src[0..len) to dst with its characters in reverse order, each
// character's bytes kept in place. A character cut short by the end of
// the value is taken as the bytes that remain.
void reversecharacters(const char *src, char *dst, size_t len)
{
  size_t k = 0;
  while (k < len) {
    size_t clen = static_cast<size_t>(pg_mblen(src + k));
    if (clen == 0 || clen > len - k)
      clen = len - k;
    memcpy(dst + len - k - clen, src + k, clen);
    k += clen;
  }
}

// Writes src[0..len) to dst in reverse order, byte by byte.
void reversebytes(const char *src, char *dst, size_t len)
{
  for (size_t k = 0; k < len; k++)
    dst[k] = src[len - 1 - k];
}

// The reverse complement of argument 0 under table, or its plain reverse
// when argument 1 is false.
Datum reversed(FunctionCallInfo fcinfo, const Complement &table)
{
  if (PG_ARGISNULL(0))
    PG_RETURN_NULL();
  text *seq = PG_GETARG_TEXT_PP(0);
  bool complement = PG_ARGISNULL(1) || PG_GETARG_BOOL(1);
  const char *src = VARDATA_ANY(seq);
  size_t len = VARSIZE_ANY_EXHDR(seq);

  text *result = static_cast<text *>(palloc(len + VARHDRSZ));
  SET_VARSIZE(result, len + VARHDRSZ);
  char *dst = VARDATA(result);
  if (complement)
    reversecomplementwith(table, src, dst, len);
  else if (hasmultibyte(src, len))
    reversecharacters(src, dst, len);
  else
    reversebytes(src, dst, len);
  PG_RETURN_TEXT_P(result);
}

} // namespace

void reversecomplement(const char *src, char *dst, std::size_t len)
{
  reversecomplementwith(COMPLEMENTCASE, src, dst, len);
}

// Reverse complement of a sequence, upper case becoming n; with a false
// flag the plain reverse. What revcomp is in version 1.0.
SQL_FUNCTION_INFO(revcomp)
extern "C" Datum revcomp(PG_FUNCTION_ARGS)
{
  return reversed(fcinfo, COMPLEMENT);
}

// As revcomp, upper-case codes complementing to upper-case partners.
// What revcomp is from version 1.1 on.
SQL_FUNCTION_INFO(revcomp_case)
extern "C" Datum revcomp_case(PG_FUNCTION_ARGS)
{
  return reversed(fcinfo, COMPLEMENTCASE);
}
