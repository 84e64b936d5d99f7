#pragma once

class QWidget;

// The windows' controls stand where they were drawn for one font; in another a caption
// may need more room than its control has. Each caption (label, check box, button) among
// `panel`'s own children grows to the width its text needs, and whatever stands to its
// right on the same row moves along by as much. The drawn places are remembered, so a
// later call (after a change of font) starts from them again. Returns the right edge of
// the rightmost control.
int fitTexts(QWidget& panel);
