#pragma once
// The instances as variable access by target, with blocks and the virtual machine reach them:
// by id, the current room's active list, an object's instance lists and the step's pending
// object changes and activations (see InstanceAccessServices). The shell installs them.

#include "Code/Code_Variable.h"

InstanceAccessServices Instance_AccessServices();
