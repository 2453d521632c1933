// Conversions between net-snmp's variable bindings and the runtime's (KX_VARBIND_T). The ASN.1
// tags are the same numbers on both sides.

#ifndef KXSNMP_SNMP_VALUES_H_
#define KXSNMP_SNMP_VALUES_H_

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include "korvax/kx_host.h"

namespace kxsnmp {

// Copies var's name and value into *vb (initialised by the caller; its contents are replaced).
// A value of a type the MIB never holds keeps only its tag, so the MIB refuses it as wrongType.
// False when a sub-identifier does not fit 32 bits or memory ran out.
bool ToKx(const netsnmp_variable_list& var, KX_VARBIND_T* vb);

// Copies vb's value (and, when withName, its name) into var. The exception tags become
// net-snmp's noSuchObject, noSuchInstance and endOfMibView. False when memory ran out.
bool FromKx(const KX_VARBIND_T& vb, bool withName, netsnmp_variable_list* var);

}  // namespace kxsnmp

#endif  // KXSNMP_SNMP_VALUES_H_
