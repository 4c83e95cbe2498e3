// unixODBC for the SQL layer, loaded with the run-time module "odbc" by the
// first call of a run (platform/lazy.h). Include it after <sql.h> and
// <sqlext.h>; every function the program calls must be in the list below
// (a missing one is linked directly and loads libodbc at start again).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "platform/lazy.h"

#define ZORV_ODBC_FUNCTIONS(X)                                                                         \
  X(SQLAllocHandle) X(SQLFreeHandle) X(SQLSetEnvAttr) X(SQLDriverConnect) X(SQLDisconnect)             \
  X(SQLSetConnectAttr) X(SQLGetInfo) X(SQLEndTran) X(SQLExecDirect) X(SQLBindParameter) X(SQLCancel)   \
  X(SQLDescribeCol) X(SQLNumResultCols) X(SQLFetch) X(SQLGetData) X(SQLFreeStmt) X(SQLGetDiagRec)      \
  X(SQLGetStmtAttr) X(SQLSetStmtAttr) X(SQLPrepare) X(SQLExecute) X(SQLRowCount) X(SQLMoreResults)     \
  X(SQLGetConnectAttr) X(SQLColAttribute) X(SQLCloseCursor)

namespace platform::odbc_lib {

struct Api {
#define ZORV_ODBC_MEMBER(f) decltype(&::f) f;
  ZORV_ODBC_FUNCTIONS(ZORV_ODBC_MEMBER)
#undef ZORV_ODBC_MEMBER
};

inline const Api* api() { return static_cast<const Api*>(lazy::table("odbc", "zorv_odbc_api")); }

}  // namespace platform::odbc_lib

extern "C" const void* zorv_odbc_api();

#ifndef ZORV_ODBC_MODULE
// Without the module every call fails as the driver manager's own failures do.
#define ZORV_ODBC_CALL(f, ...)                                                                  \
  ::platform::lazy::Call<::platform::odbc_lib::Api, &::platform::odbc_lib::Api::f, SQL_ERROR>::call( \
      ::platform::odbc_lib::api(), __VA_ARGS__)
#define SQLAllocHandle(...) ZORV_ODBC_CALL(SQLAllocHandle, __VA_ARGS__)
#define SQLFreeHandle(...) ZORV_ODBC_CALL(SQLFreeHandle, __VA_ARGS__)
#define SQLSetEnvAttr(...) ZORV_ODBC_CALL(SQLSetEnvAttr, __VA_ARGS__)
#define SQLDriverConnect(...) ZORV_ODBC_CALL(SQLDriverConnect, __VA_ARGS__)
#define SQLDisconnect(...) ZORV_ODBC_CALL(SQLDisconnect, __VA_ARGS__)
#define SQLSetConnectAttr(...) ZORV_ODBC_CALL(SQLSetConnectAttr, __VA_ARGS__)
#define SQLGetInfo(...) ZORV_ODBC_CALL(SQLGetInfo, __VA_ARGS__)
#define SQLEndTran(...) ZORV_ODBC_CALL(SQLEndTran, __VA_ARGS__)
#define SQLExecDirect(...) ZORV_ODBC_CALL(SQLExecDirect, __VA_ARGS__)
#define SQLBindParameter(...) ZORV_ODBC_CALL(SQLBindParameter, __VA_ARGS__)
#define SQLCancel(...) ZORV_ODBC_CALL(SQLCancel, __VA_ARGS__)
#define SQLDescribeCol(...) ZORV_ODBC_CALL(SQLDescribeCol, __VA_ARGS__)
#define SQLNumResultCols(...) ZORV_ODBC_CALL(SQLNumResultCols, __VA_ARGS__)
#define SQLFetch(...) ZORV_ODBC_CALL(SQLFetch, __VA_ARGS__)
#define SQLGetData(...) ZORV_ODBC_CALL(SQLGetData, __VA_ARGS__)
#define SQLFreeStmt(...) ZORV_ODBC_CALL(SQLFreeStmt, __VA_ARGS__)
#define SQLGetDiagRec(...) ZORV_ODBC_CALL(SQLGetDiagRec, __VA_ARGS__)
#define SQLGetStmtAttr(...) ZORV_ODBC_CALL(SQLGetStmtAttr, __VA_ARGS__)
#define SQLSetStmtAttr(...) ZORV_ODBC_CALL(SQLSetStmtAttr, __VA_ARGS__)
#define SQLPrepare(...) ZORV_ODBC_CALL(SQLPrepare, __VA_ARGS__)
#define SQLExecute(...) ZORV_ODBC_CALL(SQLExecute, __VA_ARGS__)
#define SQLRowCount(...) ZORV_ODBC_CALL(SQLRowCount, __VA_ARGS__)
#define SQLMoreResults(...) ZORV_ODBC_CALL(SQLMoreResults, __VA_ARGS__)
#define SQLGetConnectAttr(...) ZORV_ODBC_CALL(SQLGetConnectAttr, __VA_ARGS__)
#define SQLColAttribute(...) ZORV_ODBC_CALL(SQLColAttribute, __VA_ARGS__)
#define SQLCloseCursor(...) ZORV_ODBC_CALL(SQLCloseCursor, __VA_ARGS__)
#endif
