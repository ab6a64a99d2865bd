// What the wizard's own controls tell screen readers, through Qt's
// accessibility interface (which the desktop's AT-SPI bridge reads): the
// window is a window, a product tile a check box with its state, pictures
// are graphics and the busy indicator an animation.
#pragma once

namespace velmora::wizard {

// Installs the factory for the wizard's own widget classes; once per process.
void InstallAccessibility();

}  // namespace velmora::wizard
