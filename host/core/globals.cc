// The interpreter's standard classes, modules and exception classes, and the
// process-wide flags scripts can see.  Each is set once by its part
// initialiser and registered as a collector root by init_all.
#include "internal.h"

extern "C" {
// Gives the interpreter's shared object handles their storage and makes them known to the
// collector. The variables start out as 0, and register_global_roots passes on their addresses
// rather than their values, so it does not matter whether an object has been stored yet. The C
// linkage lets native code refer to them by their plain names.
VALUE kx_cBasicObject, kx_cObject, kx_cModule, kx_cClass, kx_mKernel, kx_mComparable,
    kx_mEnumerable, kx_cNilClass, kx_cTrueClass, kx_cFalseClass, kx_cNumeric, kx_cInteger,
    kx_cFixnum, kx_cBignum, kx_cFloat, kx_cString, kx_cSymbol, kx_cArray, kx_cHash, kx_cRange,
    kx_cProc, kx_cMethod, kx_cData, kx_cEncoding, kx_cIO, kx_cFile, kx_cStruct, kx_cTime,
    kx_cRegexp, kx_cMatch, kx_cThread, kx_cRational, kx_cComplex, kx_cEnumerator, kx_mGC,
    kx_mObjectSpace, kx_mProcess, kx_mMath, kx_mErrno, kx_mWaitReadable, kx_mWaitWritable,
    kx_cRandom, kx_cDir, kx_mFileTest, kx_cStat;

VALUE kx_eException, kx_eStandardError, kx_eSystemExit, kx_eInterrupt, kx_eSignal, kx_eFatal,
    kx_eArgError, kx_eEOFError, kx_eIndexError, kx_eStopIteration, kx_eKeyError, kx_eRangeError,
    kx_eIOError, kx_eRuntimeError, kx_eSecurityError, kx_eSystemCallError, kx_eThreadError,
    kx_eTypeError, kx_eZeroDivError, kx_eNotImpError, kx_eNoMemError, kx_eNoMethodError,
    kx_eFloatDomainError, kx_eLocalJumpError, kx_eSysStackError, kx_eRegexpError,
    kx_eEncodingError, kx_eEncCompatError, kx_eScriptError, kx_eNameError, kx_eSyntaxError,
    kx_eLoadError, kx_eMathDomainError, kx_eFrozenError;

// These two begin as a proper false instead of relying on zero-filled storage.
VALUE kestrin_verbose = Qfalse;
VALUE kestrin_debug = Qfalse;

VALUE kx_stdin, kx_stdout, kx_stderr, kx_rs, kx_default_rs, kx_output_fs, kx_fs;
}

namespace kx {

// A variable added above has to be added to this list as well; otherwise an object held only by
// that variable could be collected while still in use. The array itself may be local, because the
// collector is given the addresses of the globals, not of its elements.
void register_global_roots() {
    VALUE *roots[] = {
        &kx_cBasicObject, &kx_cObject, &kx_cModule, &kx_cClass, &kx_mKernel, &kx_mComparable,
        &kx_mEnumerable, &kx_cNilClass, &kx_cTrueClass, &kx_cFalseClass, &kx_cNumeric,
        &kx_cInteger, &kx_cFixnum, &kx_cBignum, &kx_cFloat, &kx_cString, &kx_cSymbol,
        &kx_cArray, &kx_cHash, &kx_cRange, &kx_cProc, &kx_cMethod, &kx_cData, &kx_cEncoding,
        &kx_cIO, &kx_cFile, &kx_cStruct, &kx_cTime, &kx_cRegexp, &kx_cMatch, &kx_cThread,
        &kx_cRational, &kx_cComplex, &kx_cEnumerator, &kx_mGC, &kx_mObjectSpace, &kx_mProcess,
        &kx_mMath, &kx_mErrno, &kx_mWaitReadable, &kx_mWaitWritable, &kx_cRandom, &kx_cDir,
        &kx_mFileTest, &kx_cStat, &kx_eException, &kx_eStandardError, &kx_eSystemExit,
        &kx_eInterrupt, &kx_eSignal, &kx_eFatal, &kx_eArgError, &kx_eEOFError, &kx_eIndexError,
        &kx_eStopIteration, &kx_eKeyError, &kx_eRangeError, &kx_eIOError, &kx_eRuntimeError,
        &kx_eSecurityError, &kx_eSystemCallError, &kx_eThreadError, &kx_eTypeError,
        &kx_eZeroDivError, &kx_eNotImpError, &kx_eNoMemError, &kx_eNoMethodError,
        &kx_eFloatDomainError, &kx_eLocalJumpError, &kx_eSysStackError, &kx_eRegexpError,
        &kx_eEncodingError, &kx_eEncCompatError, &kx_eScriptError, &kx_eNameError,
        &kx_eSyntaxError, &kx_eLoadError, &kx_eMathDomainError, &kx_eFrozenError,
        &kestrin_verbose, &kestrin_debug, &kx_stdin, &kx_stdout, &kx_stderr, &kx_rs,
        &kx_default_rs, &kx_output_fs, &kx_fs,
    };
    for (VALUE *r : roots) kx_gc_register_address(r);
    // Zero is not nil: without these two assignments, a NIL_P test on either separator would fail
    // until something was stored there. The other stream and separator variables are left as they
    // are here.
    kx_fs = Qnil;
    kx_output_fs = Qnil;
}

}  // namespace kx
