/* The Kestrin interpreter runtime interface, as modules compile against it.
 *
 * Conventions for every header below: functions need the interpreter lock
 * unless tagged otherwise; a function may raise (a C++ exception that
 * unwinds native frames) when its comment names an error or when it runs
 * script code; one that makes objects may run the collector, which keeps
 * alive every VALUE held in a native local but nothing else in native
 * memory that no mark function or root reaches.  Returned C strings belong
 * to the interpreter unless the comment says otherwise.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#include "kestrin/value.h"
#include "kestrin/st.h"
#include "kestrin/object.h"
#include "kestrin/class.h"
#include "kestrin/eval.h"
#include "kestrin/error.h"
#include "kestrin/gc.h"
#include "kestrin/string.h"
#include "kestrin/array.h"
#include "kestrin/numeric.h"
#include "kestrin/onig.h"
#include "kestrin/encoding.h"
#include "kestrin/transcode.h"
#include "kestrin/re.h"
#include "kestrin/io.h"
#include "kestrin/thread.h"
#include "kestrin/load.h"

#endif
