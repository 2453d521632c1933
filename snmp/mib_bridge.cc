#include "mib_bridge.h"

#include <algorithm>
#include <cstring>

namespace kxsnmp {
namespace {

constexpr int32_t kRowActive = 1;
constexpr int32_t kRowCreateAndGo = 4;
constexpr int32_t kRowCreateAndWait = 5;
constexpr int32_t kEntryCreateRequest = 2;

bool StartsWith(const KX_OBJID_T& name, const kxrt::Oid& prefix) {
  return name.count >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.ids == nullptr ? prefix.data() : name.ids);
}

// 0: creates a row, 1: any other column, 2: any other status request.
int Phase(const Subtree& subtree, const KX_VARBIND_T& vb) {
  const size_t at = subtree.prefix.size();
  if (subtree.statusKind == StatusKind::kNone || vb.name.count <= at ||
      vb.name.ids[at] != subtree.statusColumn) {
    return 1;
  }
  const KX_ASN_VALUE_T& v = vb.value;
  switch (subtree.statusKind) {
    case StatusKind::kRowStatus:
      if (v.type != KX_ASN_INTEGER) return 1;
      return v.integer == kRowCreateAndGo || v.integer == kRowCreateAndWait ? 0 : 2;
    case StatusKind::kEntryStatus:
      if (v.type != KX_ASN_INTEGER) return 1;
      return v.integer == kEntryCreateRequest ? 0 : 2;
    case StatusKind::kStringStatus:
      if (v.type != KX_ASN_OCTET_STRING) return 1;
      return v.octets.length == 3 && std::memcmp(v.octets.data, "New", 3) == 0 ? 0 : 2;
    case StatusKind::kNone:
      break;
  }
  return 1;
}

// Sets vb, or vb with its integer replaced; the refusal, or genErr when the MIB could not
// process it.
int SetOne(kxrt::Mib& mib, const KX_VARBIND_T& vb, const int32_t* integer) {
  KX_VARBIND_T copy;
  KXVarBindInit(&copy);
  int status = KX_SNMP_GEN_ERR;
  if (KXVarBindCopy(&copy, &vb) != 0) {
    if (integer != nullptr) copy.value.integer = *integer;
    int error = KX_SNMP_NO_ERROR;
    if (mib.Set(&copy, &error) == 1) status = error;
  }
  KXVarBindFree(&copy);
  return status;
}

// A column kept enciphered in saved configurations holds a key or password: the console never
// shows it in clear, so neither may a read over SNMP (any community or user may read). Such a
// column reads as a zero-length OCTET STRING, so its row still walks; sets still store it.
void HideSecret(kxrt::Mib& mib, KX_VARBIND_T* vb) {
  if (vb->value.type != KX_ASN_OCTET_STRING) return;
  const KX_MIB_REG_T* reg = mib.GetReg(vb->name.ids, vb->name.count);
  if (reg != nullptr && reg->type == KX_ASN_OCTET_STRING &&
      reg->lower == KX_ENCIPHERED_LOWER_BOUND) {
    KXVarBindSetType(vb, KX_ASN_OCTET_STRING);
  }
}

}  // namespace

void ReadInstance(kxrt::Mib& mib, KX_VARBIND_T* vb) {
  if (mib.Get(vb) != 0) {
    HideSecret(mib, vb);
    return;
  }
  // The MIB refuses names under no column and malformed instances alike; SNMP tells them apart.
  KXVarBindSetType(vb, mib.GetReg(vb->name.ids, vb->name.count) == nullptr
                           ? KX_ASN_NO_SUCH_OBJECT
                           : KX_ASN_NO_SUCH_INSTANCE);
}

bool ReadNextInstance(kxrt::Mib& mib, const Subtree& subtree, bool inclusive, KX_VARBIND_T* vb) {
  if (inclusive && StartsWith(vb->name, subtree.prefix) && mib.Get(vb) != 0 &&
      vb->value.type != KX_ASN_NO_SUCH_INSTANCE) {
    HideSecret(mib, vb);
    return true;
  }
  KX_VARBIND_T next;
  KXVarBindInit(&next);
  bool found = false;
  if (KXObjidCopy(&next.name, &vb->name) != 0) {
    // A name before the subtree starts the walk at the subtree.
    if (std::lexicographical_compare(next.name.ids, next.name.ids + next.name.count,
                                     subtree.prefix.begin(), subtree.prefix.end())) {
      KXObjidRealloc(&next.name, static_cast<uint32_t>(subtree.prefix.size()));
      std::copy(subtree.prefix.begin(), subtree.prefix.end(), next.name.ids);
    }
    found = mib.GetNext(&next) == 1 && next.value.type != KX_ASN_END_OF_MIB_VIEW &&
            StartsWith(next.name, subtree.prefix);
  }
  if (found) {
    KXVarBindFree(vb);
    *vb = next;  // hands the name and value over
    HideSecret(mib, vb);
  } else {
    KXVarBindFree(&next);
  }
  return found;
}

const Subtree* FindSubtree(const std::vector<Subtree>& subtrees, const KX_OBJID_T& name) {
  for (const Subtree& subtree : subtrees) {
    if (StartsWith(name, subtree.prefix)) return &subtree;
  }
  return nullptr;
}

int ApplyBindings(kxrt::Mib& mib, std::vector<SetBinding>* bindings) {
  // Each step: the binding's position and the integer to write instead of its own (or none).
  struct Step {
    size_t pos;
    bool replace;
    int32_t integer;
  };
  std::vector<Step> steps[3];
  for (size_t i = 0; i < bindings->size(); ++i) {
    const SetBinding& binding = (*bindings)[i];
    const KX_VARBIND_T& vb = *binding.vb;
    int phase = binding.subtree == nullptr ? 1 : Phase(*binding.subtree, vb);
    if (phase == 0 && binding.subtree->statusKind == StatusKind::kRowStatus &&
        vb.value.integer == kRowCreateAndGo) {
      steps[0].push_back({i, true, kRowCreateAndWait});
      steps[2].push_back({i, true, kRowActive});
    } else {
      steps[phase].push_back({i, false, 0});
    }
  }
  // Parents' tables before their children's: a child's row needs its parent's row.
  auto depth = [&](const Step& step) {
    const Subtree* subtree = (*bindings)[step.pos].subtree;
    return subtree == nullptr ? 0u : subtree->indexDepth;
  };
  for (int phase = 0; phase < 2; ++phase) {
    std::stable_sort(steps[phase].begin(), steps[phase].end(),
                     [&](const Step& a, const Step& b) { return depth(a) < depth(b); });
  }
  for (const std::vector<Step>& phase : steps) {
    for (const Step& step : phase) {
      SetBinding& binding = (*bindings)[step.pos];
      int status = SetOne(mib, *binding.vb, step.replace ? &step.integer : nullptr);
      if (status != KX_SNMP_NO_ERROR) {
        binding.status = status;
        return static_cast<int>(step.pos);
      }
    }
  }
  return -1;
}

}  // namespace kxsnmp
