#pragma once
// app/ is the top layer: only the app target, the shell and the programs
// built on it may include its headers. A feature that includes one would
// make the layers a circle; the build refuses it here.
#ifndef LUMORA_APP_LAYER
#error "app/ headers are for the app layer only: core and feature code must not include them"
#endif
