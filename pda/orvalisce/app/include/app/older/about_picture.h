// The picture the older build's About box opens on: the program's logo on the box's blue, in the
// area where the tabbed pages show once OK has been tapped.
#pragma once

class QWidget;

QWidget* MakeAboutPicture(QWidget* parent, int scale);
