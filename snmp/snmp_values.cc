/*
 * Converts variable bindings between net-snmp's netsnmp_variable_list and the runtime's
 * KX_VARBIND_T, in both directions. ToKx narrows net-snmp's oid sub-identifiers to 32 bits through
 * CopyIds and stores integers of every kind in the runtime's 32-bit integer field. FromKx widens
 * them back and hands each value to net-snmp's setter functions. Tags pass through unchanged
 * because both sides use the same ASN.1 numbers.
 */
#include "snmp_values.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kxsnmp {
namespace {

// Fails when the count or any sub-identifier exceeds 32 bits, or when KXObjidRealloc returns 0; a
// failure at a later id leaves the earlier ones copied.
bool CopyIds(const oid* ids, size_t count, KX_OBJID_T* out) {
  if (count > UINT32_MAX || KXObjidRealloc(out, static_cast<uint32_t>(count)) == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    if (ids[i] > UINT32_MAX) return false;
    out->ids[i] = static_cast<uint32_t>(ids[i]);
  }
  return true;
}

}  // namespace

bool ToKx(const netsnmp_variable_list& var, KX_VARBIND_T* vb) {
  // The name's buffer is kept: a binding reused for a request's varbinds, which mostly share
  // one name length, then costs no allocation per varbind.
  KXVarBindFreeValue(vb);
  if (!CopyIds(var.name, var.name_length, &vb->name)) return false;
  KX_ASN_VALUE_T& value = vb->value;
  switch (var.type) {
    case ASN_INTEGER:
      value.type = KX_ASN_INTEGER;
      if (var.val.integer == nullptr) return false;
      value.integer = static_cast<int32_t>(*var.val.integer);
      return true;
    case ASN_UNSIGNED:
    case ASN_COUNTER:
    case ASN_TIMETICKS:
      value.type = var.type;
      if (var.val.integer == nullptr) return false;
      // Unsigned kinds pass through uint32_t into the signed field: a Counter32 of 4294967295 is
      // stored as -1, and FromKx turns it back into 4294967295 through the same cast.
      value.integer = static_cast<int32_t>(static_cast<uint32_t>(*var.val.integer));
      return true;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
      value.type = var.type;
      // An empty string succeeds without copying anything.
      return var.val_len == 0 ||
             (var.val.string != nullptr &&
              KXOctetStringSetN(&value.octets, var.val.string, var.val_len) != 0);
    case ASN_OBJECT_ID:
      value.type = KX_ASN_OBJECT_ID;
      return var.val_len == 0 || (var.val.objid != nullptr &&
                                  CopyIds(var.val.objid, var.val_len / sizeof(oid), &value.oid));
    default:
      value.type = var.type;
      return true;
  }
}

bool FromKx(const KX_VARBIND_T& vb, bool withName, netsnmp_variable_list* var) {
  if (withName) {
    // A name within MAX_OID_LEN (every name an agent may send) goes through the stack.
    oid local[MAX_OID_LEN];
    std::vector<oid> heap;
    oid* name = local;
    // Longer names use a heap buffer sized to the name.
    if (vb.name.count > MAX_OID_LEN) {
      heap.resize(vb.name.count);
      name = heap.data();
    }
    std::copy(vb.name.ids, vb.name.ids + vb.name.count, name);
    if (snmp_set_var_objid(var, name, vb.name.count) != 0) return false;
  }
  const KX_ASN_VALUE_T& value = vb.value;
  switch (value.type) {
    case KX_ASN_INTEGER: {
      // net-snmp takes the value by pointer and size, so the 32-bit integer is widened into a
      // local long first.
      long v = value.integer;
      return snmp_set_var_typed_value(var, ASN_INTEGER, &v, sizeof v) == 0;
    }
    case KX_ASN_UNSIGNED:
    case KX_ASN_COUNTER:
    case KX_ASN_TIMETICKS: {
      u_long v = static_cast<uint32_t>(value.integer);
      return snmp_set_var_typed_value(var, static_cast<u_char>(value.type), &v, sizeof v) == 0;
    }
    case KX_ASN_OCTET_STRING:
    case KX_ASN_IPADDRESS:
      return snmp_set_var_typed_value(var, static_cast<u_char>(value.type), value.octets.data,
                                      value.octets.length) == 0;
    case KX_ASN_OBJECT_ID: {
      // The 32-bit ids are widened into oid-sized elements, since net-snmp reads the value as an
      // oid array of ids.size() * sizeof(oid) bytes.
      std::vector<oid> ids(value.oid.ids, value.oid.ids + value.oid.count);
      return snmp_set_var_typed_value(var, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid)) ==
             0;
    }
    case KX_ASN_NO_SUCH_OBJECT:
      return snmp_set_var_typed_value(var, SNMP_NOSUCHOBJECT, nullptr, 0) == 0;
    case KX_ASN_NO_SUCH_INSTANCE:
      return snmp_set_var_typed_value(var, SNMP_NOSUCHINSTANCE, nullptr, 0) == 0;
    // Every other tag becomes endOfMibView.
    default:
      return snmp_set_var_typed_value(var, SNMP_ENDOFMIBVIEW, nullptr, 0) == 0;
  }
}

}  // namespace kxsnmp
