#pragma once
#include "CResizeDlg.h"
