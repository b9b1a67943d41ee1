// Note and field entry on the cell under the cursor.
#include "tracker/qvxtrack.h"

void EditNotes(int8_t k) { (void)k; }
