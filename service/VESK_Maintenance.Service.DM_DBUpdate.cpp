#include "service/VESK_Maintenance.Service.DM_DBUpdate.h"
