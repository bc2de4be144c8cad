// The configuration object that a drag carries: the object drag format holds
// exactly five bytes, the record type and the row id (int32, little-endian).
// Drags may come from another process, so anything else — another size, a
// record type the configuration does not have, no such format — is no
// object.
//
// Thread contract: the user-interface thread (the data object's).
#pragma once

#include "client/ui/data_object.h"
#include "common/model/row_ref.h"

namespace app {

// The dragged object, or the null reference.
model::RowRef GetDraggedObject(const ui::DataObject* data);
// Puts the object's five bytes into the data under the object format.
void SetDraggedObject(ui::DataObject* data, model::RowRef object);

}  // namespace app
