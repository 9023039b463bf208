#include "window/UMain.h"

// Placement of the controls.
void TForm1::BuildLayout() {
    resize(730, 606);
    move(0, 0);
}
