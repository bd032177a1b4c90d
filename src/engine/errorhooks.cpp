// Error buffer, error code and the host's fatal and interrupt hooks.
#include "suffixtree.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr Uint MAXERRORMSG = 1024;       // bytes of the error buffer
constexpr std::size_t FATALSPACE = 4096; // bytes of a fatal diagnostic

Sint errorcode = 0;
char errormessage[MAXERRORMSG];

void defaultfatal(Enginefailure, const char *diagnostic)
{
  std::fputs(diagnostic, stderr);
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

Fatalhandler fatalhandler = defaultfatal;

} // namespace

// While this is non-null, enginefatal calls it instead of the handler stored by setfatalhandler.
ENGINETLS Fatalhandler enginethreadfatal = nullptr;
ENGINETLS Interrupthandler engineinterrupt = nullptr;
ENGINETLS Uint engineworkdone = 0;

Fatalhandler setfatalhandler(Fatalhandler handler)
{
  Fatalhandler previous = fatalhandler;
  // Null reinstalls defaultfatal, so fatalhandler is never null and enginefatal can call it
  // untested.
  fatalhandler = handler != nullptr ? handler : defaultfatal;
  return previous;
}

// The diagnostic lives in this stack frame, so a handler that leaves by throwing or jumping must
// copy it first.
void enginefatal(Enginefailure failure, const char *format, ...)
{
  char diagnostic[FATALSPACE]; // each thread formats its own
  std::va_list ap;
  va_start(ap, format);
  std::vsnprintf(diagnostic, FATALSPACE, format, ap);
  va_end(ap);
  (enginethreadfatal != nullptr ? enginethreadfatal : fatalhandler)(failure, diagnostic);
  std::abort(); // a handler that returns breaks its contract
}

Interrupthandler setinterrupthandler(Interrupthandler handler)
{
  Interrupthandler previous = engineinterrupt;
  // Null is stored as it is; unlike setfatalhandler, no default takes its place.
  engineinterrupt = handler;
  return previous;
}

Uint maxerrormsg()
{
  return MAXERRORMSG;
}

char *messagespace()
{
  return errormessage;
}

void seterror(Sint code)
{
  errorcode = code;
}

Sint geterror()
{
  return errorcode;
}

void reseterror()
{
  // Clears only the code; the text in errormessage stays until the next formaterrorstree.
  errorcode = 0;
}

// Leaves errorcode alone; file and line appear only in the fatal diagnostic, not in the message.
void formaterrorstree(const char *file, Uint line, const char *format, ...)
{
  std::va_list ap;
  va_start(ap, format);
  int length = std::vsnprintf(errormessage, MAXERRORMSG, format, ap);
  va_end(ap);
  // vsnprintf returns the untruncated length without the terminator: 1023 just fits, 1024 is
  // fatal.
  if (length < 0 || static_cast<Uint>(length) >= MAXERRORMSG)
    enginefatal(Enginefailure::internal, "file %s, line %lu: space for errormessage too small\n",
                file, static_cast<unsigned long>(line));
}
