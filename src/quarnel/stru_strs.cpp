/*
 * Packs each korvu code with the SSE code at its position into one stored byte, in place.
 */
#include "quarnel/stru_strs.h"

namespace quarnel {

bool EncodeStruStrs(zu::Bytes& korvu, const zu::Bytes& sse) {
  if (korvu.size() != sse.size()) return false;
  for (std::size_t i = 0; i < korvu.size(); ++i) korvu[i] = StoredStructureByte(korvu[i], sse[i]);
  return true;
}

}  // namespace quarnel
