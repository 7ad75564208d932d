-- 10^6 method values, each bound to the same self, made and called once.
local self = {step = 1}

local function add(this, a)
  return a + this.step
end

local total = 0
for i = 0, 999999 do
  local m = function(a) return add(self, a) end
  total = total + m(i)
end
print(string.format("%.0f", total))
