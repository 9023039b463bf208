#pragma once

class QCheckBox;

// Fits a check box's caption into the width it is placed at: the font is
// narrowed (horizontally only, its height kept) in small steps until the
// caption fits whole; one that does not fit even then gets its caption as
// its tooltip, unless it has a tooltip already. Call after placing it.
void FitCaption(QCheckBox* box);

// True when the caption of `box` shows whole at its size and font.
bool CaptionFits(const QCheckBox* box);
