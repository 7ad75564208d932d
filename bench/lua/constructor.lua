-- 200,000 structs of three fields made by a constructor, a method called on each.
local Vec = {}
Vec.__index = Vec

function Vec.new(x, y, z)
  return setmetatable({x = x, y = y, z = z}, Vec)
end

function Vec:sum()
  return self.x + self.y + self.z
end

local total = 0
for i = 0, 199999 do
  local s = Vec.new(i, i + 1, i + 2)
  total = total + s:sum()
end
print(string.format("%.0f", total))
