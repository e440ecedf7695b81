/* The NDR description of the agent's six methods: the procedure and type
   format strings in the interpreted object form (-Oif), and the stub
   descriptor that the NDR engine reads them through. */

#include "proxy/proxy_tables.h"

#include <ndrtypes.h>
#include <oaidl.h>

/* Little-endian 16-bit field; the argument is parenthesised because the
   platform's NdrFcShort does not. */
#define FORMAT_SHORT(value) NdrFcShort((value))

/* Oi flags of every procedure: an object interface's procedure whose header
   carries the RPC flags, run by the v2 interpreter with the new init routines. */
#define OI_OBJECT_PROC 0x04
#define OI_HAS_RPCFLAGS 0x08
#define OI_OBJ_USE_V2_INTERPRETER 0x20
#define OI_USE_NEW_INIT_ROUTINES 0x40
#define OBJECT_PROC_OI_FLAGS                                                                       \
    (OI_OBJECT_PROC | OI_HAS_RPCFLAGS | OI_OBJ_USE_V2_INTERPRETER | OI_USE_NEW_INIT_ROUTINES)

/* Interpreter flags: the client sizes the BSTRs before marshalling them (the
   server has only the fixed-size HRESULT to send back), there is a return value,
   and the header carries the extension block. */
#define OPT_CLIENT_MUST_SIZE 0x02
#define OPT_HAS_RETURN 0x04
#define OPT_HAS_EXTENSIONS 0x40
#define OBJECT_PROC_OPT_FLAGS (OPT_CLIENT_MUST_SIZE | OPT_HAS_RETURN | OPT_HAS_EXTENSIONS)

/* Parameter attributes. */
#define PARAM_MUST_SIZE 0x0001
#define PARAM_MUST_FREE 0x0002
#define PARAM_IS_IN 0x0008
#define PARAM_IS_OUT 0x0010
#define PARAM_IS_RETURN 0x0020
#define PARAM_IS_BASETYPE 0x0040
#define PARAM_IS_BY_VALUE 0x0080

/* The one type the methods pass by description: BSTR, through its user-marshal
   routines (index 0 of the stub descriptor's quadruples). */
#define BSTR_TYPE_OFFSET 26

/* Stack sizes count the interface pointer, each 32-bit argument and the
   returned HRESULT. The constant client buffer is a long's worst case (4 bytes
   after up to 3 of alignment, rounded to 8); the server sends back one HRESULT. */
#define STACK_SIZE(argumentCount) (4 * ((argumentCount) + 2))
#define CLIENT_BUFFER_WITH_LONG 8
#define CLIENT_BUFFER_STRINGS_ONLY 0
#define SERVER_BUFFER_HRESULT 8

#define OBJECT_PROC_HEADER(procNum, argumentCount, clientBufferSize)                               \
    FC_AUTO_HANDLE, OBJECT_PROC_OI_FLAGS, NdrFcLong(0) /* RPC flags */, FORMAT_SHORT(procNum),     \
        FORMAT_SHORT(STACK_SIZE(argumentCount)), FORMAT_SHORT(clientBufferSize),                   \
        FORMAT_SHORT(SERVER_BUFFER_HRESULT), OBJECT_PROC_OPT_FLAGS,                                \
        (argumentCount) + 1 /* parameters, the return value included */,                           \
        8 /* extension block size */, 0 /* no further interpreter flags */,                        \
        FORMAT_SHORT(0) /* client correlation hint */,                                             \
        FORMAT_SHORT(0) /* server correlation hint */, FORMAT_SHORT(0) /* notify routine index */

/* Stack offsets start after the interface pointer. */
#define STACK_OFFSET(argumentIndex) (4 * ((argumentIndex) + 1))

#define BSTR_IN_PARAM(argumentIndex)                                                               \
    FORMAT_SHORT(PARAM_MUST_SIZE | PARAM_MUST_FREE | PARAM_IS_IN | PARAM_IS_BY_VALUE),             \
        FORMAT_SHORT(STACK_OFFSET(argumentIndex)), FORMAT_SHORT(BSTR_TYPE_OFFSET)

#define LONG_IN_PARAM(argumentIndex)                                                               \
    FORMAT_SHORT(PARAM_IS_IN | PARAM_IS_BASETYPE), FORMAT_SHORT(STACK_OFFSET(argumentIndex)),      \
        FC_LONG, 0

#define HRESULT_RETURN(argumentCount)                                                              \
    FORMAT_SHORT(PARAM_IS_OUT | PARAM_IS_RETURN | PARAM_IS_BASETYPE),                              \
        FORMAT_SHORT(STACK_OFFSET(argumentCount)), FC_LONG, 0

/* One entry per method, in slot order, at the offsets of proxy_tables.h. */
const unsigned char procFormatString[] = {
    /* 0: Move_File(BSTR sourceName, BSTR destName, long lFlags) */
    OBJECT_PROC_HEADER(7, 3, CLIENT_BUFFER_WITH_LONG), BSTR_IN_PARAM(0), BSTR_IN_PARAM(1),
    LONG_IN_PARAM(2), HRESULT_RETURN(3),
    /* 48: Create_Folder(BSTR newFolderName) */
    OBJECT_PROC_HEADER(8, 1, CLIENT_BUFFER_STRINGS_ONLY), BSTR_IN_PARAM(0), HRESULT_RETURN(1),
    /* 84: Delete_File(BSTR fileName) */
    OBJECT_PROC_HEADER(9, 1, CLIENT_BUFFER_STRINGS_ONLY), BSTR_IN_PARAM(0), HRESULT_RETURN(1),
    /* 120: Copy_File(BSTR sourceName, BSTR destName, long bFailIfExists) */
    OBJECT_PROC_HEADER(10, 3, CLIENT_BUFFER_WITH_LONG), BSTR_IN_PARAM(0), BSTR_IN_PARAM(1),
    LONG_IN_PARAM(2), HRESULT_RETURN(3),
    /* 168: CheckWhetherFileExists(BSTR fileName) */
    OBJECT_PROC_HEADER(11, 1, CLIENT_BUFFER_STRINGS_ONLY), BSTR_IN_PARAM(0), HRESULT_RETURN(1),
    /* 204: WriteStrValToHKLM(BSTR keyName, BSTR valueName, BSTR value) */
    OBJECT_PROC_HEADER(12, 3, CLIENT_BUFFER_STRINGS_ONLY), BSTR_IN_PARAM(0), BSTR_IN_PARAM(1),
    BSTR_IN_PARAM(2), HRESULT_RETURN(3), 0};
_Static_assert(sizeof procFormatString ==
                   WriteStrValToHKLMProcOffset + PROC_DESCRIPTION_SIZE(3) + 1,
               "the method offsets match the descriptions");

/* The wire form of a BSTR: a unique pointer to a FLAGGED_WORD_BLOB, whose
   conformant array of UTF-16 units is sized by its clSize field. Offsets inside
   a description are relative to the offset field itself. */
static const unsigned char typeFormatString[] = {
    FORMAT_SHORT(0),
    /* 2: unsigned short asData[clSize] */
    FC_CARRAY, 1 /* alignment - 1 */, FORMAT_SHORT(2) /* element size */,
    FC_ULONG /* conformance: a field, unsigned long */, 0 /* no operator */,
    FORMAT_SHORT(-4) /* clSize lies 4 bytes before the array */, FC_SHORT, FC_END,
    /* 12: FLAGGED_WORD_BLOB */
    FC_CSTRUCT, 3 /* alignment - 1 */, FORMAT_SHORT(8) /* fixed part: fFlags, clSize */,
    FORMAT_SHORT(2 - 16) /* the array at 2 */, FC_LONG, FC_LONG, FC_PAD, FC_END,
    /* 22: wireBSTR */
    FC_UP, 0 /* pointer attributes */, FORMAT_SHORT(12 - 24) /* the structure at 12 */,
    /* 26: BSTR */
    FC_USER_MARSHAL, 0x80 | 3 /* unique pointer on the wire, alignment - 1 */,
    FORMAT_SHORT(0) /* user-marshal quadruple */, FORMAT_SHORT(sizeof(BSTR)) /* memory size */,
    FORMAT_SHORT(0) /* wire size: not fixed */, FORMAT_SHORT(22 - 34) /* the wire type at 22 */, 0};

static const USER_MARSHAL_ROUTINE_QUADRUPLE userMarshalRoutines[] = {
    {(USER_MARSHAL_SIZING_ROUTINE)BSTR_UserSize, (USER_MARSHAL_MARSHALLING_ROUTINE)BSTR_UserMarshal,
     (USER_MARSHAL_UNMARSHALLING_ROUTINE)BSTR_UserUnmarshal,
     (USER_MARSHAL_FREEING_ROUTINE)BSTR_UserFree}};

/* Written out by hand, to the -Oif rules of MIDL 5.2: the version that this
   field, the generator's own, names. */
#define FORMAT_COMPILER_VERSION 0x50200ca

/* The version and flags the strings need: NDR 2.0 (-Oif object procedures,
   non-robust), bounds checking on. */
const MIDL_STUB_DESC proxyStubDescriptor = {NULL,
                                            NdrOleAllocate,
                                            NdrOleFree,
                                            {NULL},
                                            NULL,
                                            NULL,
                                            NULL,
                                            NULL,
                                            typeFormatString,
                                            1,
                                            NDR_VERSION_2_0,
                                            NULL,
                                            FORMAT_COMPILER_VERSION,
                                            NULL,
                                            userMarshalRoutines,
                                            NULL,
                                            1,
                                            NULL,
                                            NULL,
                                            0};
