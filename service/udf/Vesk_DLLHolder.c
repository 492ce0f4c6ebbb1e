/* The function library that the maintenance service expects the Firebird server to be able to load
 * (module "Vesk_DLLHolder"). Its one entry point tells the caller that the server loaded it: a
 * database declares it as
 *   DECLARE EXTERNAL FUNCTION VESK$UDF$CHECK_LOAD RETURNS INTEGER BY VALUE
 *     ENTRY_POINT 'DLL_CHECKLOAD' MODULE_NAME 'Vesk_DLLHolder'
 * and selects it. The library keeps no state and is safe on every server thread. */

#include <stdint.h>

#define VESK_UDF_EXPORT __attribute__((visibility("default")))

/* The answer of a successful load. */
#define VESK_DLL_CHECKLOAD_OK 1

VESK_UDF_EXPORT int32_t DLL_CHECKLOAD(void);

int32_t DLL_CHECKLOAD(void) {
  return VESK_DLL_CHECKLOAD_OK;
}
