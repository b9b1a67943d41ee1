// Block selection and the clipboard.
#include "tracker/qvxtrack.h"

void MakeSelection(int16_t type) { (void)type; }
void ClearSelection() {}
void CopySelection() {}
void PasteSelection() {}
